// The CURVE options, the ZAP domain and message properties, over a real CURVE handshake on loopback TCP
// with a ZAP handler answered by hand.
#include <zmqpp/zmqpp.hpp>

#include <gtest/gtest.h>

#include <zmq.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Both halves are held as Z85 text, the printable form that zmq_curve_keypair writes; RawKey turns
// one into bytes where a test needs them.
struct KeyPair
{
    std::string publicKey;
    std::string secretKey;
};

KeyPair NewKeyPair()
{
    // A CURVE key is 32 bytes and Z85 turns every 4 bytes into 5 characters, so the text is 40
    // characters, and the 41st byte holds the terminating zero.
    char publicKey[41];
    char secretKey[41];
    EXPECT_EQ(zmq_curve_keypair(publicKey, secretKey), 0);
    return {publicKey, secretKey};
}

std::string RawKey(const std::string & z85)
{
    // Decoding goes the other way: 40 characters give 32 bytes. zmq_z85_decode returns null when
    // the text is not valid Z85.
    std::uint8_t bytes[32];
    EXPECT_NE(zmq_z85_decode(bytes, z85.c_str()), nullptr);
    // The length is passed because a raw key may hold zero bytes, which would cut a plain C string
    // short.
    return std::string(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

std::string LastEndpoint(const zmqpp::socket & socket)
{
    char endpoint[256];
    std::size_t size = sizeof endpoint;
    EXPECT_EQ(zmq_getsockopt(static_cast<void *>(socket), ZMQ_LAST_ENDPOINT, endpoint, &size), 0);
    return endpoint;
}

TEST(Curve, KeysAreSetAsTextOrBytesAndReadBackAsText)
{
    const zmqpp::context context;
    zmqpp::socket socket(context, zmqpp::socket_type::router);
    const KeyPair keys = NewKeyPair();
    socket.set(zmqpp::socket_option::curve_server, true);
    socket.set(zmqpp::socket_option::curve_secret_key, keys.secretKey);
    // The public key goes in as 32 raw bytes and the secret key as 40 characters; the checks below
    // expect text back for both.
    socket.set(zmqpp::socket_option::curve_public_key, RawKey(keys.publicKey));
    socket.set(zmqpp::socket_option::zap_domain, std::string("tandrel"));

    int server = 0;
    std::size_t size = sizeof server;
    ASSERT_EQ(zmq_getsockopt(static_cast<void *>(socket), ZMQ_CURVE_SERVER, &server, &size), 0);
    EXPECT_EQ(server, 1) << "zmqpp reads no curve_server; libzmq does";
    EXPECT_EQ(socket.get<std::string>(zmqpp::socket_option::curve_secret_key), keys.secretKey);
    EXPECT_EQ(socket.get<std::string>(zmqpp::socket_option::curve_public_key), keys.publicKey);
    EXPECT_EQ(socket.get<std::string>(zmqpp::socket_option::zap_domain), "tandrel");
    // Dropping one character leaves 39, which is neither the raw nor the text length of a key, so
    // libzmq itself refuses it.
    EXPECT_THROW(socket.set(zmqpp::socket_option::curve_server_key, keys.publicKey.substr(1)),
                 zmqpp::zmq_internal_exception);
    EXPECT_THROW(socket.set(zmqpp::socket_option::curve_server, 2), zmqpp::exception);
}

TEST(Curve, TheUserIdThatZapGivesAConnectionIsAPropertyOfItsMessages)
{
    const zmqpp::context context;
    zmqpp::socket zap(context, zmqpp::socket_type::router);
    // libzmq sends its authentication requests to this fixed inproc name. The handler has to share
    // the server's context and be bound before a client's handshake asks for it.
    zap.bind("inproc://zeromq.zap.01");
    zmqpp::socket server(context, zmqpp::socket_type::router);
    zmqpp::socket client(context, zmqpp::socket_type::dealer);
    for (zmqpp::socket * socket : {&zap, &server, &client})
    {
        // Without linger 0 a failed test could hang while the context waits for unsent messages;
        // the ten second timeout turns a lost message into a failure.
        socket->set(zmqpp::socket_option::linger, 0);
        socket->set(zmqpp::socket_option::receive_timeout, 10000);
    }
    const KeyPair serverKeys = NewKeyPair();
    const KeyPair clientKeys = NewKeyPair();
    // Security options apply to later binds and connects, so they are set before the bind here and
    // before the connect below.
    server.set(zmqpp::socket_option::curve_server, true);
    server.set(zmqpp::socket_option::curve_secret_key, serverKeys.secretKey);
    server.set(zmqpp::socket_option::zap_domain, std::string("test"));
    server.bind("tcp://127.0.0.1:*");
    client.set(zmqpp::socket_option::curve_server_key, serverKeys.publicKey);
    client.set(zmqpp::socket_option::curve_public_key, clientKeys.publicKey);
    client.set(zmqpp::socket_option::curve_secret_key, clientKeys.secretKey);
    client.connect(LastEndpoint(server));
    // The dealer queues the message on its connecting pipe, so this returns before the handshake
    // is done, and the same thread is free to answer the ZAP request next.
    ASSERT_TRUE(client.send(std::string("sealed")));

    // RFC 27: routing id, empty, version, request id, domain, address, identity, mechanism, key.
    zmqpp::message request;
    ASSERT_TRUE(zap.receive(request));
    ASSERT_EQ(request.parts(), 9U);
    EXPECT_EQ(request.get(2), "1.0");
    EXPECT_EQ(request.get(4), "test");
    EXPECT_EQ(request.get(7), "CURVE");
    EXPECT_EQ(request.get(8), RawKey(clientKeys.publicKey));
    zmqpp::message reply;
    // The routing id leads the reply back to the asker and the echoed request id matches it to the
    // request. After them come status 200, its text, the user id and empty metadata.
    reply << request.get(0) << ""
          << "1.0" << request.get(3) << "200"
          << "OK"
          << "client-7"
          << "";
    ASSERT_TRUE(zap.send(reply));

    // Polled first, as a router does: its routing frame then carries no metadata of its own.
    zmqpp::poller poller;
    poller.add(server);
    ASSERT_TRUE(poller.poll(10000));
    zmqpp::message received;
    ASSERT_TRUE(server.receive(received, true));
    // The router puts the sender's routing id in front, so the payload is part 1.
    ASSERT_EQ(received.parts(), 2U);
    EXPECT_EQ(received.get(1), "sealed");
    std::string property;
    EXPECT_TRUE(received.get_property("User-Id", property));
    EXPECT_EQ(property, "client-7");
    EXPECT_FALSE(received.get_property("No-Such-Property", property));
    EXPECT_EQ(property, "client-7") << "an absent property leaves out as it was";
    zmqpp::message empty;
    EXPECT_FALSE(empty.get_property("User-Id", property));
}

} // namespace

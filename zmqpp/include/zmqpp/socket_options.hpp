#pragma once

#include <zmq.h>

namespace zmqpp {

enum class socket_option : int
{
    affinity = ZMQ_AFFINITY,
    identity = ZMQ_IDENTITY,
    subscribe = ZMQ_SUBSCRIBE,
    unsubscribe = ZMQ_UNSUBSCRIBE,
    receive_more = ZMQ_RCVMORE,
    file_descriptor = ZMQ_FD,
    events = ZMQ_EVENTS,
    linger = ZMQ_LINGER,
    receive_timeout = ZMQ_RCVTIMEO,
    send_timeout = ZMQ_SNDTIMEO,
    max_messsage_size = ZMQ_MAXMSGSIZE, // spelt as zmqpp spells it
    send_high_water_mark = ZMQ_SNDHWM,
    receive_high_water_mark = ZMQ_RCVHWM,
    router_mandatory = ZMQ_ROUTER_MANDATORY,
    immediate = ZMQ_IMMEDIATE,
    reconnect_interval = ZMQ_RECONNECT_IVL,
    reconnect_interval_max = ZMQ_RECONNECT_IVL_MAX,
    handshake_interval = ZMQ_HANDSHAKE_IVL,
    heartbeat_interval = ZMQ_HEARTBEAT_IVL,
    heartbeat_timeout = ZMQ_HEARTBEAT_TIMEOUT,
    heartbeat_ttl = ZMQ_HEARTBEAT_TTL,
    tcp_keepalive = ZMQ_TCP_KEEPALIVE,
    tcp_keepalive_idle = ZMQ_TCP_KEEPALIVE_IDLE,
    tcp_keepalive_count = ZMQ_TCP_KEEPALIVE_CNT,
    tcp_keepalive_interval = ZMQ_TCP_KEEPALIVE_INTVL,
    zap_domain = ZMQ_ZAP_DOMAIN,
    curve_server = ZMQ_CURVE_SERVER,
    curve_public_key = ZMQ_CURVE_PUBLICKEY,
    curve_secret_key = ZMQ_CURVE_SECRETKEY,
    curve_server_key = ZMQ_CURVE_SERVERKEY,
};

namespace detail {

// The C type in which libzmq takes and gives an option's value.
enum class option_value
{
    integer,    // int
    boolean,    // int, 0 or 1
    signed64,   // int64_t
    unsigned64, // uint64_t
    bytes,      // a byte string
    text,       // a byte string that libzmq gives back with a terminating zero
};

inline option_value value_of(socket_option option)
{
    switch (option)
    {
    case socket_option::affinity:
        return option_value::unsigned64;
    case socket_option::max_messsage_size:
        return option_value::signed64;
    case socket_option::identity:
    case socket_option::subscribe:
    case socket_option::unsubscribe:
        return option_value::bytes;
    // A CURVE key is set as its 32 bytes or its 40-character Z85 text, and read back as the text.
    case socket_option::zap_domain:
    case socket_option::curve_public_key:
    case socket_option::curve_secret_key:
    case socket_option::curve_server_key:
        return option_value::text;
    case socket_option::receive_more:
    case socket_option::router_mandatory:
    case socket_option::immediate:
    case socket_option::curve_server:
        return option_value::boolean;
    case socket_option::file_descriptor:
    case socket_option::events:
    case socket_option::linger:
    case socket_option::receive_timeout:
    case socket_option::send_timeout:
    case socket_option::send_high_water_mark:
    case socket_option::receive_high_water_mark:
    case socket_option::reconnect_interval:
    case socket_option::reconnect_interval_max:
    case socket_option::handshake_interval:
    case socket_option::heartbeat_interval:
    case socket_option::heartbeat_timeout:
    case socket_option::heartbeat_ttl:
    case socket_option::tcp_keepalive:
    case socket_option::tcp_keepalive_idle:
    case socket_option::tcp_keepalive_count:
    case socket_option::tcp_keepalive_interval:
        break;
    }
    return option_value::integer;
}

// Which ways zmqpp's socket::set and socket::get take an option: zmqpp refuses the others with
// zmqpp::exception before libzmq sees them, even where libzmq would take them (it sets no handshake
// interval at all), so the binding refuses them too and code that runs on it runs on zmqpp.
enum class option_access
{
    set_and_get,
    set_only,
    get_only,
    neither,
};

inline option_access access_of(socket_option option)
{
    switch (option)
    {
    case socket_option::subscribe:
    case socket_option::unsubscribe:
    case socket_option::router_mandatory:
    case socket_option::curve_server:
    case socket_option::heartbeat_interval:
    case socket_option::heartbeat_timeout:
    case socket_option::heartbeat_ttl:
        return option_access::set_only;
    case socket_option::receive_more:
    case socket_option::file_descriptor:
    case socket_option::events:
        return option_access::get_only;
    case socket_option::handshake_interval:
        return option_access::neither;
    case socket_option::affinity:
    case socket_option::identity:
    case socket_option::linger:
    case socket_option::receive_timeout:
    case socket_option::send_timeout:
    case socket_option::max_messsage_size:
    case socket_option::send_high_water_mark:
    case socket_option::receive_high_water_mark:
    case socket_option::immediate:
    case socket_option::reconnect_interval:
    case socket_option::reconnect_interval_max:
    case socket_option::tcp_keepalive:
    case socket_option::tcp_keepalive_idle:
    case socket_option::tcp_keepalive_count:
    case socket_option::tcp_keepalive_interval:
    case socket_option::zap_domain:
    case socket_option::curve_public_key:
    case socket_option::curve_secret_key:
    case socket_option::curve_server_key:
        break;
    }
    return option_access::set_and_get;
}

} // namespace detail
} // namespace zmqpp

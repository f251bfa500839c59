#include <IPC/Task/Task.h>
#include <IPC/Utils/Wirekit.h>

#include <zmq.h>

#include <iostream>
#include <map>
#include <stdexcept>
#include <string>

// A program on the installed DLL: a client calls a service through a router over tcp, all three in
// this process, and the key and error-code constants are read from the DLL's exported data.
using namespace Kelstra::Tandrel;
using Socket = std::unique_ptr<zmqpp::socket>;

namespace {

// tcp connects in the background, and every receive waits 100 ms: ten seconds in all.
constexpr int attempts = 100;

std::string Read(Socket & socket)
{
    for (int attempt = 0; attempt < attempts; ++attempt)
        if (std::string text = Wirekit::ReadMessage(socket, false); !text.empty())
            return text;
    throw std::runtime_error("no message came within 10 s");
}

// The router's part for one task: learns the sender's connection and passes the task on to the peer
// its target names (a Hello only introduces its sender).
void Route(Socket & router, std::map<std::string, std::string> & peers)
{
    zmqpp::message message;
    for (int attempt = 0; attempt < attempts && !router->receive(message); ++attempt)
        ;
    if (message.parts() != 2)
        throw std::runtime_error("the router received " + std::to_string(message.parts()) + " frames, not 2");
    const Task task(message.get(1));
    peers[task.GetSender()] = message.get(0);
    if (task.GetType() == TaskDetails::Hello)
        return;
    const auto target = peers.find(task.GetTarget());
    if (target == peers.end())
        throw std::runtime_error(Task::s_taskNotFoundError + ": " + task.GetTarget());
    zmqpp::message forwarded;
    forwarded.add(target->second);
    forwarded.add(message.get(1));
    if (!router->send(forwarded))
        throw std::runtime_error("the router could not pass the task on");
}

} // namespace

int main()
{
    try
    {
        const ApiVersion version(1, 0, 0, 0, "consumer");
        zmqpp::context context;
        Socket router = Wirekit::CreateSocket<Wirekit::Attach::Bind>("tcp://127.0.0.1:*", "router",
                                                                     zmqpp::socket_type::router, context);
        char endpoint[256];
        size_t size = sizeof endpoint;
        if (zmq_getsockopt(static_cast<void *>(*router), ZMQ_LAST_ENDPOINT, endpoint, &size) != 0)
            throw std::runtime_error("the router's endpoint is unknown");
        Socket service = Wirekit::CreateSocket<Wirekit::Attach::Connect>(endpoint, "service",
                                                                         zmqpp::socket_type::dealer, context);
        Socket client = Wirekit::CreateSocket<Wirekit::Attach::Connect>(endpoint, "client", zmqpp::socket_type::dealer,
                                                                        context);
        std::map<std::string, std::string> peers;

        service->send(Task(TaskDetails::Hello, "service", "router", version).ToJsonString());
        Route(router, peers);

        Task call(version);
        call.SetSender("client");
        call.SetTarget("service");
        call.SetQueryResultNeeded(true);
        call.SetFunction("Twice", {"int"}, {"21"});
        client->send(call.ToJsonString());
        Route(router, peers);

        const Task received(Read(service));
        const TargetFunctionDesc function = received.GetTargetFunction();
        Task answer(TaskDetails::QueryResult, "service", received.GetSender(), version);
        answer.SetFunction(function.name, {"int"}, {std::to_string(2 * std::stoi(function.paramValues.at(0)))});
        service->send(answer.ToJsonString());
        Route(router, peers);

        const Task result(Read(client));
        std::cout << result.ToString() << "\n"
                  << Task::s_keyType << " " << Task::s_keyTarget << " " << Task::s_taskNotFoundError << "\n";
        for (Socket * socket : {&client, &service})
            Wirekit::CloseSocket(*socket, endpoint);
        return result.GetTargetFunction().paramValues == std::vector<std::string>{"42"} ? 0 : 1;
    }
    catch (const std::exception & error)
    {
        std::cerr << "consumer: " << error.what() << "\n";
        return 1;
    }
}

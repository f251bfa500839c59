// The service half of the two-process example: an inventory that reserves stock, served as
// "inventory" until SIGINT or SIGTERM. Run `tandrel router`, this, then shop_client; restart the
// router while the client runs and both carry on, and no reservation is made twice.
//
//     inventory_service [--router EP] [--name NAME] [--curve-secret FILE --router-key FILE]
#include <Peer/CommandLine.h>
#include <Peer/ErrorAnswer.h>
#include <Peer/Service.h>

#include <iostream>
#include <map>
#include <mutex>
#include <string>

using namespace Kelstra::Tandrel;

int main(int argc, char ** argv)
{
    Peer::Settings defaults;
    defaults.name = "inventory";
    const Peer::CommandLine line = Peer::CommandLine::Read(argc, argv, defaults);
    if (line.helpWanted)
    {
        std::cout << "usage: inventory_service [OPTIONS]\n" << Peer::CommandLine::Help();
        return 0;
    }

    std::mutex mutex;
    std::map<std::string, int> stock{{"apple", 100000}, {"pear", 100000}};
    const auto item = [&stock](const std::string & sku) {
        const auto found = stock.find(sku);
        if (found == stock.end())
            throw Peer::ErrorAnswer("unknown_sku", "no item '" + sku + "'");
        return found;
    };
    // Two handler threads: a call of one caller does not wait for another's.
    Peer::Service service(line.settings, 2);
    service.Add("Reserve", [&](const std::string & sku, int count) {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto found = item(sku);
        if (count < 1)
            throw Peer::ErrorAnswer("bad_count", "reserve at least 1, not " + std::to_string(count));
        if (found->second < count)
            throw Peer::ErrorAnswer("out_of_stock", std::to_string(found->second) + " left");
        found->second -= count;
        return true;
    });
    service.Add("Stock", [&](const std::string & sku) {
        const std::lock_guard<std::mutex> lock(mutex);
        return item(sku)->second;
    });
    service.RunUntilSignalled();
}

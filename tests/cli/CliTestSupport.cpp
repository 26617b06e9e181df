/*
 * Runs velmora against simulated devices and looks at what reached them. StartSimulator must come
 * first: it sets sim, which Tcp, Stored and AwaitState use unchecked, and the log that Requests
 * reads. Run turns device IDs into --tcp options, and ParseOutput reads the JSON that the run
 * printed. Devices act in their own time, so AwaitState and AwaitFirstWrite poll until a deadline.
 */
#include "CliTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

void CliTest::StartSimulator(std::vector<std::string> arguments)
{
    // Writing the file anew empties it, so after a second start in one test Requests returns only
    // the new simulator's lines. The process ID keeps tests running side by side apart.
    requestLog = WriteTextFile("requests-" + std::to_string(getpid()), "");
    arguments.insert(arguments.end(), {"--no-udp", "--tcp-port", "0", "--quiet", "--request-log", requestLog});
    sim = lab.StartSimulator(nullptr, arguments);
    ASSERT_NE(sim, nullptr);
}

std::vector<std::string> CliTest::Tcp(const std::vector<uint32_t>& ids) const
{
    std::vector<std::string> arguments;
    for (uint32_t id : ids)
        arguments.insert(arguments.end(), {"--tcp", "127.0.0.1:" + std::to_string(sim->TcpPort(id))});
    return arguments;
}

VelmoraRun CliTest::Run(const std::vector<uint32_t>& ids, std::vector<std::string> arguments,
                        const std::map<std::string, std::string>& environment,
                        const std::function<void(pid_t)>& whileRunning)
{
    const std::vector<std::string> tcp = Tcp(ids);
    arguments.insert(arguments.end(), tcp.begin(), tcp.end());
    return RunVelmora(arguments, environment, "", whileRunning, errorStream);
}

std::vector<std::string> CliTest::Requests(int operation) const
{
    std::ifstream file(requestLog);
    std::vector<std::string> lines;
    // The space at the end keeps op=3 from matching op=31. Operation 0 selects every line.
    const std::string wanted = " op=" + std::to_string(operation) + " ";
    for (std::string line; std::getline(file, line);)
    {
        if (operation == 0 || line.find(wanted) != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

std::string CliTest::Stored(uint32_t id, int attribute) const
{
    return sim->State("id=" + std::to_string(id) + " attr=" + std::to_string(attribute) + " hex=");
}

bool CliTest::AwaitState(uint32_t id, const std::string& what, const std::string& value) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (sim->State("id=" + std::to_string(id) + " " + what + "=") != value)
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string CliTest::WriteTextFile(const std::string& name, const std::string& text)
{
    // HOME must be set, as a string cannot be made from a null pointer. A file of the same name is
    // overwritten.
    const std::string path = std::string(std::getenv("HOME")) + "/" + name;
    std::ofstream(path) << text;
    return path;
}

nlohmann::json ParseOutput(const VelmoraRun& run)
{
    // The false turns exceptions off: bad input gives a discarded value instead.
    const nlohmann::json document = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(document.is_discarded()) << "not JSON: " << run.out << "\nstderr: " << run.err;
    // An empty object lets the test go on to its other checks.
    return document.is_discarded() ? nlohmann::json::object() : document;
}

bool AwaitFirstWrite(const std::function<std::vector<std::string>()>& writes, uint32_t id)
{
    // The trailing space keeps ID 10 from matching a line of ID 101.
    const std::string prefix = "id=" + std::to_string(id) + " ";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end)
    {
        for (const std::string& line : writes())
        {
            if (line.rfind(prefix, 0) == 0)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

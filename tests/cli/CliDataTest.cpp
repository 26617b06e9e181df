// velmora terminal, link-test and tty against simulated converters that carry serial bytes
// on their own addresses in a private network (203.0.113.2, this PC 203.0.113.1).
#include "CliTestSupport.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

using nlohmann::json;

// posix_spawn takes the child's environment as an argument. Handing on the test's own gives the
// background program the same HOME that the tests build their paths from.
extern char** environ;

namespace {

// Must stay equal to the ip= written out in the device specifications below: the simulator's TCP
// side is bound to it, and Reach builds the --tcp argument from it.
constexpr const char* kDeviceAddress = "203.0.113.2";

// The fixed seed gives the same bytes on every run, so a failure can be repeated. Each byte is the
// low 8 bits of one generator value, so NUL, line ends and bytes above 127 all turn up.
std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// velmora started in the background, its standard output read line by line.
class Background
{
public:
    // A failed pipe or spawn is not reported here. It shows in FirstLine, which then returns an
    // empty string, so callers check that line before they go on.
    explicit Background(const std::vector<std::string>& arguments)
    {
        int out[2];
        // Close-on-exec keeps both original pipe ends out of the child. The copy that adddup2 puts
        // on standard output does not inherit the flag and stays open.
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        // Standard error goes to a file, not a second pipe: nobody has to drain it while the child
        // runs, and it can still be read after the end. The name holds the test process's pid, so
        // two objects alive in one process would share the file.
        errFile = std::string(std::getenv("HOME")) + "/background-" + std::to_string(getpid()) + ".err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // argv only borrows the strings of `arguments`, which must stay unchanged until
        // posix_spawn returns. The casts are there because its signature wants char* although it
        // does not write to the text.
        std::vector<char*> argv{const_cast<char*>(VELMORA_PATH)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        // posix_spawn returns its error and may leave pid unspecified, so pid is set back to -1,
        // the value the destructor takes to mean that there is no child.
        if (posix_spawn(&pid, VELMORA_PATH, &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its copy of the write end. While it stayed open, read would
        // never report the end of output after the child exits, and FirstLine would wait out its
        // whole time.
        close(out[1]);
        outFd = out[0];
    }
    // Covers tests that an ASSERT ends before Stop. The child is killed outright and then reaped
    // so that no zombie stays behind. After Stop pid is -1, and only the pipe is left to close.
    ~Background()
    {
        if (pid > 0)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (outFd >= 0)
            close(outFd);
    }
    // The first line of standard output, waiting at most `seconds`.
    std::string FirstLine(int seconds)
    {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end)
        {
            // Waits in slices of 100 ms so that the loop looks at the deadline again even when
            // nothing arrives.
            pollfd ready{outFd, POLLIN, 0};
            if (poll(&ready, 1, 100) > 0)
            {
                char buffer[256];
                const ssize_t got = read(outFd, buffer, sizeof buffer);
                // End of output or a read error ends the wait early; whatever has come so far is
                // returned.
                if (got <= 0)
                    break;
                line.append(buffer, static_cast<size_t>(got));
            }
        }
        // Without a line end, find gives npos and the partial text is returned whole. Bytes read
        // beyond the first line are dropped, so a second call would not continue where this one
        // stopped.
        return line.substr(0, line.find('\n'));
    }
    // Sends `signal` and waits for the end; the exit code, or -1 after a signal.
    int Stop(int signal)
    {
        // Needs a child that is still running, and works once per object: the wait below reaps the
        // child, and pid is then cleared so that the destructor does not signal a number the
        // system may have given to another process.
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Reads the file afresh on each call. While the child runs this is only what it has written so
    // far; the text is complete after Stop.
    std::string Err() const
    {
        std::ifstream file(errFile);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

private:
    pid_t pid = -1;
    int outFd = -1;
    std::string errFile;
};

}  // namespace

// Each test calls StartDevices first, since Reach and Velmora ask the running simulator for a
// device's port. Velmora then runs one command to its end, while the tty tests start a Background
// with the arguments from Reach.
class CliData : public CliTest
{
protected:
    // The devices on 203.0.113.2, their protocol over TCP.
    void StartDevices(std::vector<std::string> arguments)
    {
        network = lab.AddNetwork("203.0.113");
        ASSERT_NE(network, nullptr);
        // Port 0 leaves the choice to the system, so tests cannot clash over a fixed number; Reach
        // asks for the port actually in use. These are the protocol ports, apart from the data
        // ports such as 4001 in the specifications.
        arguments.insert(arguments.end(),
                         {"--quiet", "--no-udp", "--tcp-bind", kDeviceAddress, "--tcp-port", "0", "--data", "own"});
        sim = lab.StartSimulator(network, arguments);
        ASSERT_NE(sim, nullptr);
    }
    std::vector<std::string> Reach(uint32_t id) const
    {
        return {"--tcp", std::string(kDeviceAddress) + ":" + std::to_string(sim->TcpPort(id))};
    }
    // The --tcp pair goes after the command's own arguments. `input` becomes the program's
    // standard input, empty unless given, and the time limit keeps a hanging command from blocking
    // the test run.
    VelmoraRun Velmora(uint32_t id, std::vector<std::string> arguments, const std::string& input = "")
    {
        const std::vector<std::string> reach = Reach(id);
        arguments.insert(arguments.end(), reach.begin(), reach.end());
        return RunVelmora(arguments, {}, input, KillAfter(60));
    }

    const NetLab::Network* network = nullptr;
};

TEST_F(CliData, TerminalCarriesBinaryBytesInEveryWorkingMode)
{
    StartDevices({"--device", "1:ip=203.0.113.2,mode=tcp-server,port=4001,baud=15", "--device",
                  "2:ip=203.0.113.2,mode=tcp-client,server=203.0.113.1:4102,baud=15", "--device",
                  "3:ip=203.0.113.2,mode=tcp-auto,port=4003,server=203.0.113.1:4103,baud=15", "--device",
                  "4:ip=203.0.113.2,mode=udp,udp=4004:4104:203.0.113.1,baud=15", "--device",
                  "5:ip=203.0.113.2,mode=multicast,multicast=4005:4105:239.1.2.3,baud=15"});
    const struct
    {
        uint32_t id;
        const char* said;  // how the path was told
    } modes[] = {
        {1, "tcp-server: connecting to 203.0.113.2:4001"},
        {2, "tcp-client: waiting on port 4102 for the device to connect (server entry 1 names this PC)"},
        {3, "tcp-auto: connecting to 203.0.113.2:4003, else waiting on port 4103 (server entry 1 names this PC)"},
        {4, "udp: datagrams between port 4104 of this PC and 203.0.113.2:4004"},
        {5, "multicast: group 239.1.2.3, sending to port 4005, receiving on port 4105"},
    };
    // Every byte value, NUL and line ends included; datagrams of 1024 bytes at most.
    const std::string input = RandomBytes(3000, 7);
    for (const auto& mode : modes)
    {
        SCOPED_TRACE(mode.said);
        const VelmoraRun run = Velmora(mode.id, {"terminal", std::to_string(mode.id)}, input);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find(mode.said), std::string::npos) << run.err;
        // Size and content are checked apart: a lost byte shows as a plain number, and EXPECT_TRUE
        // keeps a mismatch from printing 3000 binary bytes.
        EXPECT_EQ(run.out.size(), input.size());
        EXPECT_TRUE(run.out == input) << "the bytes came back changed";
        EXPECT_NE(run.err.find("sent 3000 bytes, received 3000"), std::string::npos) << run.err;
    }
    // The link test on the paths where the device connects to us or where datagrams carry the bytes.
    for (uint32_t id : {2u, 4u, 5u})
    {
        SCOPED_TRACE(id);
        const VelmoraRun test =
            Velmora(id, {"link-test", std::to_string(id), "--bytes", "30000", "--probes", "10", "--json"});
        EXPECT_EQ(test.exitCode, 0) << test.err << test.out;
        const json loop = ParseOutput(test)["directions"][0];
        EXPECT_EQ(loop["bytes-returned"], 30000);
        EXPECT_EQ(loop["lost"], 0);
    }
    // The Status page's counters hold the bytes the device carried: 3000 out of its port and back in.
    const VelmoraRun show = Velmora(1, {"show", "1", "--json"});
    ASSERT_EQ(show.exitCode, 0) << show.err;
    // The count is exact because device 1 has carried nothing but the one terminal run; the link
    // tests above use devices 2, 4 and 5. The counters are strings in the JSON document.
    EXPECT_EQ(ParseOutput(show)["status"]["serial-bytes-sent"], "3000") << show.out;
    EXPECT_EQ(ParseOutput(show)["status"]["serial-bytes-received"], "3000") << show.out;
}

TEST_F(CliData, TerminalSaysWhyThereIsNoPath)
{
    StartDevices({"--device", "2:ip=203.0.113.2,mode=tcp-client,server=198.51.100.9:4102", "--device",
                  "4:ip=203.0.113.2,mode=udp,udp=4004:4104:198.51.100.9", "--device",
                  "6:ip=203.0.113.2,mode=tcp-server,port=4999"});
    // Settings that offer no path to this PC end with 1; a path that is tried and fails, as in the
    // later runs, ends with 3.
    VelmoraRun run = Velmora(2, {"terminal", "2"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("none names an address of this PC"), std::string::npos) << run.err;
    run = Velmora(4, {"terminal", "4"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("sends its serial bytes to 198.51.100.9, not to this PC"), std::string::npos) << run.err;
    // Nothing listens on the port the settings name (the device was told another): refused, said at once.
    run = Velmora(6, {"terminal", "6", "--peer", "203.0.113.2:4998"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.err.find("203.0.113.2:4998 refused the connection"), std::string::npos) << run.err;
    // A wait for a device that never connects ends when it was told to.
    const auto start = std::chrono::steady_clock::now();
    // The same device was refused above for its settings. An explicit --local-port makes the
    // program wait all the same, and the 5 s limit below leaves room for starting up beside the
    // 700 ms.
    run = Velmora(2, {"terminal", "2", "--local-port", "4102", "--wait", "700"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.err.find("the device did not connect within 700 ms"), std::string::npos) << run.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(CliData, TerminalHexDumpShowsOffsetsBytesAndText)
{
    StartDevices({"--device", "1:ip=203.0.113.2,port=4001,baud=15"});
    // The length 6 is needed because the text holds a NUL, where a plain literal would end. With
    // the 13 characters after it that makes 19 bytes: one full row of 16 and one of 3.
    const VelmoraRun run = Velmora(1, {"terminal", "1", "--hex"}, std::string("AT\r\n\x00\xff", 6) + "0123456789abc");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "00000000  41 54 0d 0a 00 ff 30 31  32 33 34 35 36 37 38 39  |AT....0123456789|\n"
                       "00000010  61 62 63                                          |abc|\n");
    // Standard output is the line's: no document is mixed into it.
    const VelmoraRun refused = Velmora(1, {"terminal", "1", "--json"}, "AT");
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(ParseOutput(refused)["exit-code"], 2) << "the refusal alone, before anything is read";
}

TEST_F(CliData, LinkTestPassesOnACleanLineAtItsCeiling)
{
    StartDevices({"--device", "1:ip=203.0.113.2,port=4001,baud=15"});
    // At 921600 baud 8N1 a byte takes 10 bits, so the ceiling is 92160 bytes per second and this
    // amount keeps the line busy for about one second.
    const VelmoraRun run = Velmora(1, {"link-test", "1", "--bytes", "92160", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    const json result = ParseOutput(run);
    EXPECT_EQ(result["verdict"], "pass");
    EXPECT_EQ(result["line"], "921600 baud 8N1");
    EXPECT_DOUBLE_EQ(result["ceiling"].get<double>(), 92160);
    const json& loop = result["directions"][0];
    EXPECT_EQ(loop["bytes-sent"], 92160);
    EXPECT_EQ(loop["bytes-returned"], 92160);
    EXPECT_EQ(loop["lost"], 0);
    EXPECT_EQ(loop["corrupted"], 0);
    EXPECT_TRUE(loop["first-difference"].is_null());
    EXPECT_NEAR(loop["throughput-ratio"].get<double>(), 1.0, 0.05) << loop;
    EXPECT_EQ(loop["probes"]["returned"], 100);
    EXPECT_GT(loop["probes"]["median-ms"].get<double>(), 0);
}

TEST_F(CliData, LinkTestCountsExactlyWhatALineDropsOrChanges)
{
    // 8 data bits, even parity, 2 stop bits at 115200: 12 bits a byte.
    StartDevices({"--device", "6:ip=203.0.113.2,port=4001,baud=12,parity=1,stopbits=2", "--device",
                  "7:ip=203.0.113.2,port=4002,baud=15", "--data-fault", "drop:6:100", "--data-fault",
                  "corrupt:7:1000"});
    // Without probes only the counted bytes cross the line, so the sums are exact: 20000 / 100 =
    // 200 dropped and 19800 returned. The ceiling is 115200 / 12 = 9600 bytes per second.
    VelmoraRun run = Velmora(6, {"link-test", "6", "--bytes", "20000", "--probes", "0", "--json"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    json loop = ParseOutput(run)["directions"][0];
    EXPECT_EQ(ParseOutput(run)["ceiling"], 9600.0);
    EXPECT_EQ(loop["bytes-returned"], 19800);
    EXPECT_EQ(loop["lost"], 200);
    // A dropped byte shifts everything behind it. The test must find its place again and not count
    // the shifted bytes as changed.
    EXPECT_EQ(loop["corrupted"], 0);
    EXPECT_EQ(loop["first-difference"], 99) << "the 100th byte, offset 99, is the first one dropped";
    EXPECT_EQ(loop["failures"], json::array({"lost"}));

    // Changed bytes still arrive, so the count stays full: 50000 / 1000 = 50 corrupted, the first
    // at offset 999.
    run = Velmora(7, {"link-test", "7", "--bytes", "50000", "--probes", "0", "--json"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    loop = ParseOutput(run)["directions"][0];
    EXPECT_EQ(loop["bytes-returned"], 50000);
    EXPECT_EQ(loop["lost"], 0);
    EXPECT_EQ(loop["corrupted"], 50);
    EXPECT_EQ(loop["first-difference"], 999);
    EXPECT_EQ(loop["failures"], json::array({"corrupted"}));
}

TEST_F(CliData, LinkTestFailsOnALineThatStalls)
{
    StartDevices({"--device", "8:ip=203.0.113.2,port=4001,baud=15", "--data-fault", "stall:8:10000:1500"});
    const VelmoraRun run = Velmora(8, {"link-test", "8", "--bytes", "30000", "--probes", "5"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.out.find("lost 0, corrupted 0"), std::string::npos) << run.out;
    // Matching only up to "1." accepts a measured gap from 1 s to just under 2 s, as the exact
    // time varies from run to run. No byte is lost, so the pause alone makes the test fail.
    EXPECT_NE(run.out.find("fail: nothing came back for 1."), std::string::npos) << run.out;
}

TEST_F(CliData, LinkTestWithoutALoopbackPlugGivesUpAndSaysNothingCameBack)
{
    // A pseudo-terminal nobody reads stands for a serial port without a plug.
    StartDevices({"--serial", "pty", "--device", "1:ip=203.0.113.2,port=4001,baud=15"});
    const auto start = std::chrono::steady_clock::now();
    const VelmoraRun run = Velmora(1, {"link-test", "1", "--bytes", "10000", "--json"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "every wait is bounded";
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const json loop = ParseOutput(run)["directions"][0];
    EXPECT_EQ(loop["bytes-returned"], 0);
    EXPECT_EQ(loop["lost"], 10000);
    EXPECT_EQ(loop["first-difference"], 0);
    EXPECT_EQ(loop["failures"], json::array({"nothing-back", "lost"}));
}

TEST_F(CliData, LinkTestWithASerialPortTestsEachWayOnItsOwn)
{
    // The converter's serial port wired to a port of this PC: the simulator's pseudo-terminal.
    // It drops every 100th byte it sends out of that port, and none of those it receives.
    StartDevices({"--serial", "pty", "--device", "1:ip=203.0.113.2,port=4001,baud=12", "--data-fault", "drop:1:100"});
    std::string port;
    // The path is taken from the simulator's "data " line as everything after "serial=" (7
    // characters), so that field has to be the last on the line.
    for (const std::string& line : sim->Listening())
        if (line.rfind("data ", 0) == 0)
            port = line.substr(line.find("serial=") + 7);
    // Also stops the test when no such line was found and the path is still empty.
    ASSERT_EQ(port.rfind("/dev/pts/", 0), 0u) << port;
    const VelmoraRun run =
        Velmora(1, {"link-test", "1", "--serial-port", port, "--bytes", "10000", "--probes", "0", "--json"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const json directions = ParseOutput(run)["directions"];
    ASSERT_EQ(directions.size(), 2u) << run.out;
    EXPECT_EQ(directions[0]["direction"], "network-to-serial");
    // 10000 / 100 = 100 bytes are lost on the way out of the converter's port. The other direction
    // has to pass untouched, which shows that the two are judged apart.
    EXPECT_EQ(directions[0]["lost"], 100);
    EXPECT_EQ(directions[0]["first-difference"], 99);
    EXPECT_EQ(directions[1]["direction"], "serial-to-network");
    EXPECT_EQ(directions[1]["verdict"], "pass") << directions[1];
    EXPECT_EQ(directions[1]["bytes-returned"], 10000);
    // A serial line of this PC carries no more than the frame format allows either way.
    EXPECT_NEAR(directions[1]["throughput-ratio"].get<double>(), 1.0, 0.05) << directions[1];
    const VelmoraRun missing = Velmora(1, {"link-test", "1", "--serial-port", "/dev/nonexistent-port"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("/dev/nonexistent-port: No such file or directory"), std::string::npos) << missing.err;
}

TEST_F(CliData, TtyCarriesASerialProgramsBytesThroughADroppedConnection)
{
    // The device drops the connection every 2000 bytes it has sent back.
    StartDevices({"--device", "9:ip=203.0.113.2,port=4001,baud=12", "--data-fault", "close:9:2000"});
    const std::string link = std::string(std::getenv("HOME")) + "/ttyVEL0";
    std::vector<std::string> arguments = {"tty", "9", "--link", link};
    const std::vector<std::string> reach = Reach(9);
    arguments.insert(arguments.end(), reach.begin(), reach.end());
    Background tty(arguments);
    // The path is printed once the pseudo-terminal exists, so waiting for it here is what makes it
    // sound to look at the link next.
    const std::string path = tty.FirstLine(15);
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path << tty.Err();
    // readlink adds no terminating NUL. The zeroed array and the size less one make sure there is
    // one.
    char target[64] = "";
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), path);

    // 30 times 250 gives the 7500 bytes expected below, enough to cross the 2000-byte limit more
    // than once, so the exchange has to survive reconnecting.
    const VelmoraRun script =
        RunProgram("/usr/bin/python3", {VELMORA_TTY_SCRIPT, link, "30", "250"}, {}, "", KillAfter(60));
    EXPECT_EQ(script.exitCode, 0) << script.out << script.err << tty.Err();
    EXPECT_NE(script.out.find("exchanged 7500 bytes"), std::string::npos) << script.out;
    // Stopped before its messages are read, so that they are complete and the link has been
    // removed by the time it is looked for.
    EXPECT_EQ(tty.Stop(SIGTERM), 0);
    const std::string said = tty.Err();
    EXPECT_NE(said.find("the connection was closed by the other side; opening it again"), std::string::npos) << said;
    EXPECT_NE(said.find("connection open again"), std::string::npos) << said;
    // The script set 19200 baud and 2 stop bits at its end; without --follow-line-settings nothing is written.
    EXPECT_NE(said.find("set 19200 baud 8N2; the converter has 115200 baud 8N1"), std::string::npos) << said;
    // Hex 0c is the 12 of baud=12: the stored rate is as the device was started with.
    EXPECT_EQ(Stored(9, 22), "0c");
    EXPECT_NE(access(link.c_str(), F_OK), 0) << "the link goes with the program";
}

TEST_F(CliData, TtyFollowsTheProgramsLineSettingsWhenAsked)
{
    StartDevices({"--device", "9:ip=203.0.113.2,port=4001,baud=12"});
    std::vector<std::string> arguments = {"tty", "9", "--follow-line-settings"};
    const std::vector<std::string> reach = Reach(9);
    arguments.insert(arguments.end(), reach.begin(), reach.end());
    Background tty(arguments);
    const std::string path = tty.FirstLine(15);
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path << tty.Err();
    const VelmoraRun script =
        RunProgram("/usr/bin/python3", {VELMORA_TTY_SCRIPT, path, "2", "10"}, {}, "", KillAfter(60));
    EXPECT_EQ(script.exitCode, 0) << script.out << script.err;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The script can end before the new settings have reached the device, so the test polls for
    // the restart for up to 10 s instead of stopping the program at once.
    while (sim->State("id=9 reset=") != "1" && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(tty.Stop(SIGINT), 0);
    // Exactly one restart, although both the baud rate and the stop bits changed.
    EXPECT_EQ(sim->State("id=9 reset="), "1") << tty.Err();
    EXPECT_EQ(sim->State("id=9 attr=22 hex="), "08") << "19200 baud";
    EXPECT_EQ(sim->State("id=9 attr=24 hex="), "02") << "2 stop bits";
    EXPECT_EQ(sim->State("id=9 attr=23 hex="), "03") << "still 8 data bits";
    EXPECT_NE(tty.Err().find("wrote 19200 baud 8N2 (was 115200 baud 8N1) to the converter"), std::string::npos)
        << tty.Err();
    EXPECT_NE(tty.Err().find("connection open again"), std::string::npos) << "the restart dropped it";
}

// The files the main window writes for people and the guide it opens: Save List read back
// by Python's csv module, Save Log with the time of each line, and Help Content through the
// desktop's opener, which a script of the test's own stands in for on PATH. Simulated
// converters in a private network.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/listctrl.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include "GuiTestSupport.h"
#include "Log.h"
#include "MainFrame.h"
#include "NetLab.h"
#include "Settings.h"

namespace {

std::string Hex(const std::string& bytes)
{
    std::string hex;
    for (unsigned char c : bytes)
    {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", c);
        hex += pair;
    }
    return hex;
}

// What Python's csv module reads from the file (strict quoting, strict UTF-8 after the
// byte-order mark), as JSON; a parse error gives no JSON.
nlohmann::json ParseCsv(const std::string& path)
{
    const std::string command =
        "/usr/bin/python3 -c 'import csv, json, sys\n"
        "raw = open(sys.argv[1], \"rb\").read()\n"
        "assert raw.startswith(b\"\\xef\\xbb\\xbf\"), \"no byte-order mark\"\n"
        "rows = list(csv.reader(raw[3:].decode(\"utf-8\").splitlines(keepends=True), strict=True))\n"
        "print(json.dumps(rows))' '" +
        path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << "the csv module refused the file";
    return nlohmann::json::parse(out, nullptr, false);
}

class WindowFilesTest : public testing::Test
{
protected:
    void TearDown() override
    {
        if (frame)
            DestroyNow(frame);
    }
    void Command(int id) { SendMenuCommand(frame, id); }
    wxString Note() const { return frame->GetStatusBar()->GetStatusText(MainFrame::STATUS_ERROR); }

    NetLab lab;
    MainFrame* frame = nullptr;
};

}  // namespace

TEST_F(WindowFilesTest, SaveListIsReadBackByACsvParser)
{
    // Names a device may hold: ones CSV must quote, one a spreadsheet would run, one that is
    // not text. The simulator's device keys cannot hold a comma: the names come as raw bytes.
    const std::vector<std::string> names = {
        "Pump, room 2", "say \"hi\"", "line\nbreak", "泵房一号", "=1+2", "tab\there", std::string("ok\x01\xff", 4)};
    std::vector<std::string> arguments;
    for (size_t i = 0; i < names.size(); ++i)
    {
        const std::string id = std::to_string(101 + i);
        arguments.insert(arguments.end(), {"--device", id + ":model=VS-100,ip=203.0.113." + std::to_string(20 + i),
                                           "--fault", "raw:" + id + ":6:" + Hex(names[i]) + "00"});
    }
    // The columns shown as MAC, model, name, IP, in Chinese.
    wxMemoryBuffer order;
    const unsigned char bytes[] = {3, 0, 1, 2};
    order.AppendData(bytes, sizeof bytes);
    OpenSettings()->Write("ColumnIndex", order);
    frame = OpenMainFrame("zh_cn");
    const NetLab::Network* network = lab.AddNetwork("203.0.113");
    ASSERT_NE(network, nullptr);
    ASSERT_NE(lab.StartSimulator(network, arguments), nullptr);
    Command(MainFrame::ID_SEARCH);
    ASSERT_EQ(frame->GetDeviceList()->GetItemCount(), 7);
    frame->SortRows(2, false);  // by IP, the last device first

    const std::string path = HomeFile("设备 list.csv");
    wxTEST_DIALOG(Command(MainFrame::ID_SAVE_LIST), ChooseFile(path));
    EXPECT_EQ(Note().utf8_string(), "已将 7 个设备保存到 " + path + "。");

    const std::string text = ReadFileBytes(path);
    size_t lineEnds = 0;
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2)
        ++lineEnds;
    EXPECT_EQ(lineEnds, 8u) << "CRLF after each row; the name's own line break is inside quotes";
    EXPECT_NE(text.find(",\"tab\there\","), std::string::npos) << "a tab is quoted for readers that split at tabs";
    const nlohmann::json rows = ParseCsv(path);
    ASSERT_TRUE(rows.is_array()) << text;
    ASSERT_EQ(rows.size(), 8u) << rows.dump();
    EXPECT_EQ(rows[0], nlohmann::json({"Mac地址", "型号", "名称", "IP地址", "设备ID"}));
    const std::vector<std::string> shownNames = {"Pump, room 2", "say \"hi\"", "line\nbreak",
                                                 "泵房一号",     "'=1+2",      "tab\there"};
    for (size_t i = 0; i < names.size(); ++i)
    {
        SCOPED_TRACE(i);
        const nlohmann::json& row = rows[names.size() - i];
        ASSERT_EQ(row.size(), 5u);
        EXPECT_EQ(row[0],
                  frame->GetDeviceList()->GetItemText(static_cast<long>(names.size() - 1 - i), 0).utf8_string());
        EXPECT_EQ(row[1], "VS-100");
        EXPECT_EQ(row[3], "203.0.113." + std::to_string(20 + i));
        EXPECT_EQ(row[4], "00" + std::to_string(101 + i));
        if (i < shownNames.size())
        {
            EXPECT_EQ(row[2], shownNames[i]);
        }
    }
    // The control character and the byte that is no UTF-8 are stand-ins, not raw bytes.
    EXPECT_EQ(rows[1][2], "ok\uFFFD\uFFFD");
}

TEST_F(WindowFilesTest, SaveLogGivesEveryLineItsLocalTime)
{
    // An offset with minutes, east of UTC, so that neither UTC nor a dropped sign passes.
    const std::string savedZone = std::getenv("TZ") ? std::getenv("TZ") : "";
    setenv("TZ", "XST-5:30", 1);
    tzset();
    const time_t before = std::time(nullptr);
    frame = OpenMainFrame("en_us");
    LogMessage("First line", false);
    LogMessage("Two\nlines", true);
    std::vector<std::string> shown;
    for (const wxString& line : SplitLines(frame->GetLogText()->GetValue()))
        shown.push_back(line.utf8_string());
    const std::string path = HomeFile("log.txt");
    wxTEST_DIALOG(Command(MainFrame::ID_SAVE_LOG), ChooseFile(path));
    const time_t after = std::time(nullptr);
    EXPECT_EQ(Note(), wxString::Format("Saved %d log lines to %s.", static_cast<int>(shown.size()), path));

    const std::regex stamped(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.\d{3}\+05:30 (.*))");
    std::vector<std::string> texts;
    std::string firstStamp;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
    {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(line, parts, stamped)) << line;
        tm fields{};
        fields.tm_year = std::stoi(parts[1]) - 1900;
        fields.tm_mon = std::stoi(parts[2]) - 1;
        fields.tm_mday = std::stoi(parts[3]);
        fields.tm_hour = std::stoi(parts[4]);
        fields.tm_min = std::stoi(parts[5]);
        fields.tm_sec = std::stoi(parts[6]);
        const time_t logged = timegm(&fields) - (5 * 3600 + 30 * 60);
        EXPECT_GE(logged, before);
        EXPECT_LE(logged, after);
        texts.push_back(parts[7]);
    }
    EXPECT_EQ(texts, shown) << "the pane's lines, each once";
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(texts.end() - 3, texts.end()),
              (std::vector<std::string>{"* First line", "[ERROR] Two", "lines"}));
    if (savedZone.empty())
        unsetenv("TZ");
    else
        setenv("TZ", savedZone.c_str(), 1);
    tzset();
}

TEST_F(WindowFilesTest, HelpContentOpensTheGuideWithTheDesktopsOpener)
{
    // The desktop's opener is outside the program: a script on PATH records what it was given.
    const std::string bin = HomeFile("opener-bin");
    const std::string record = HomeFile("opened.txt");
    mkdir(bin.c_str(), 0755);
    {
        std::ofstream script(bin + "/xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record << "'\n";
    }
    chmod((bin + "/xdg-open").c_str(), 0755);
    const std::string savedPath = std::getenv("PATH");
    setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
    frame = OpenMainFrame("en_us");

    Command(wxID_HELP);
    EXPECT_TRUE(WaitUntil([&] { return !ReadFileBytes(record).empty(); }, 5000));
    EXPECT_EQ(ReadFileBytes(record), std::string(VELMORA_GUIDE_HTML) + "\n") << "this build's copy, from a build tree";
    const std::string guide = ReadFileBytes(VELMORA_GUIDE_HTML);
    EXPECT_NE(guide.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(guide.find("Save List..."), std::string::npos);

    // No guide where it is looked for: the message says where that was, and nothing is opened.
    std::remove(record.c_str());
    const std::vector<wxString> nowhere = {"/nonexistent/guide.html", wxString::FromUTF8(HomeFile("guide.html"))};
    wxTEST_DIALOG(frame->OpenUserGuide(nowhere), ExpectMessage("The user guide was not found. It was looked for in:\n" +
                                                               nowhere[0] + "\n" + nowhere[1]));

    // No opener at all.
    setenv("PATH", bin.c_str(), 1);
    std::remove((bin + "/xdg-open").c_str());
    wxTEST_DIALOG(Command(wxID_HELP),
                  ExpectMessage(wxString::Format(
                      "The user guide %s could not be opened: no program to open it was found.", VELMORA_GUIDE_HTML)));
    setenv("PATH", savedPath.c_str(), 1);
    wxMilliSleep(200);
    ProcessPendingEvents();
    EXPECT_FALSE(wxFileExists(wxString::FromUTF8(record)));
}

TEST_F(WindowFilesTest, SaveLogOntoAPlantedLinkIsRefusedAndTheLinkedFileKept)
{
    frame = OpenMainFrame("zh_cn");
    const std::string victim = HomeFile("victim.txt");
    {
        std::ofstream(victim) << "kept";
    }
    const std::string path = HomeFile("planted log.txt");
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    const wxString message = wxString::FromUTF8("无法写入 " + path + "：该名称是符号链接，不会跟随：请另选名称");
    wxTEST_DIALOG(Command(MainFrame::ID_SAVE_LOG), ChooseFile(path), ExpectMessage(message));
    EXPECT_EQ(ReadFileBytes(victim), "kept");
    struct stat info
    {
    };
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link itself is left as it was";
    EXPECT_TRUE(frame->GetLogText()->GetValue().Contains(message)) << "the log keeps the failure too";
}

// The settings file is read once, at the first use, and only when it is no larger than
// settings ever are. Each case runs in a child process of its own, with a HOME of its own,
// as each start of the program meets the store for the first time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Language.h"
#include "Log.h"
#include "Settings.h"
#include "VelmoraGUIApp.h"

namespace {

std::string Read(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// A settings file of `size` bytes whose first line stores Traditional Chinese.
std::string SettingsText(size_t size)
{
    std::string text = "Language=zh_tw\n";
    while (text.size() + 80 < size)
        text += "; " + std::string(76, 'x') + "\n";
    text += std::string(size - text.size() - 1, ';') + "\n";
    return text;
}

// Runs `body` in a child whose HOME holds `text` as its settings file; true when the body
// returned true.
bool InFreshStart(const std::string& text, const std::function<bool(const std::string& path)>& body)
{
    static int count = 0;
    const std::string home = std::string(std::getenv("HOME")) + "/start" + std::to_string(++count);
    mkdir(home.c_str(), 0700);
    const std::string path = home + "/.VelmoraGUI";
    std::ofstream(path, std::ios::binary) << text;
    const pid_t child = fork();
    if (child == 0)
    {
        setenv("HOME", home.c_str(), 1);
        _exit(body(path) ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SettingsFile, OneAtTheBoundIsReadAndOneAboveIsLeftAlone)
{
    const struct
    {
        const char* name;
        size_t size;
        bool read;
    } cases[] = {
        {"small", 100, true},
        {"at the bound", kLargestSettingsFile, true},
        {"one byte above", kLargestSettingsFile + 1, false},
        {"49 MB", 49u << 20, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string text = SettingsText(c.size);
        ASSERT_EQ(text.size(), c.size);
        EXPECT_TRUE(InFreshStart(text, [&](const std::string& path) {
            LoadLanguage();
            if (CurrentLanguage() != (c.read ? LANGUAGE_TRADITIONAL_CHINESE : LANGUAGE_SIMPLIFIED_CHINESE))
                return false;
            const std::vector<UnreadSettingsFile> unread = UnreadSettingsFiles();
            if (c.read)
                return unread.empty() && StoreLanguageSetting(LANGUAGE_ENGLISH) &&
                       Read(path).find("Language=en_us") != std::string::npos;
            // What was not read is not overwritten either, and the failure is told.
            return unread.size() == 1 && unread[0].path == wxString(path) &&
                   unread[0].size == static_cast<long long>(c.size) && !StoreLanguageSetting(LANGUAGE_ENGLISH) &&
                   Read(path) == text;
        }));
    }
}

// What the window's log says at start about a file it left unread, in the stored language
// (here the default, as the file was not read).
TEST(SettingsFile, AnUnreadFileIsNamedInTheLog)
{
    const size_t size = kLargestSettingsFile + 1;
    EXPECT_TRUE(InFreshStart(SettingsText(size), [&](const std::string& path) {
        static std::vector<std::pair<std::string, bool>> lines;
        SetLogSink([](const wxString& text, bool isError) { lines.emplace_back(text.utf8_string(), isError); });
        LoadLanguage();
        LogUnreadSettingsFiles();
        return lines.size() == 1 && lines[0].second &&
               lines[0].first == "设置文件 " + path +
                                     " 有 1048577 字节，超过了设置可能占用的大小（1048576）：不读取该文件，"
                                     "在它变小之前也不会向其中保存任何内容。";
    }));
}

TEST(SettingsFile, IsReadOnceWhateverHappensToItAfterwards)
{
    EXPECT_TRUE(InFreshStart("Language=zh_tw\n", [](const std::string& path) {
        LoadLanguage();
        std::ofstream(path, std::ios::trunc) << "Language=en_us\n";
        wxString stored;
        for (int use = 0; use < 3; ++use)
        {
            if (!OpenSettings()->Read("Language", &stored) || stored != "zh_tw")
                return false;
        }
        // A change is saved with what was read, in place of what another program wrote.
        OpenSettings()->Write("ColumnIndex", wxString("x"));
        const std::string saved = Read(path);
        return saved.find("Language=zh_tw") != std::string::npos && saved.find("ColumnIndex=x") != std::string::npos;
    }));
}

// Deleting, writing and deleting again in one run, as a run may: the store stays sound.
TEST(SettingsFile, DeletionsAndWritesInTurn)
{
    EXPECT_TRUE(InFreshStart("", [](const std::string& path) {
        for (int round = 0; round < 4; ++round)
        {
            OpenSettings()->DeleteGroup("MainWindow");
            if (round % 2)
                OpenSettings()->DeleteEntry("Language");
            else
                OpenSettings()->Write("Language", wxString("en_us"));
            auto settings = OpenSettings();
            settings->Write("MainWindow/X", 1L);
            settings->Write("MainWindow/Maximized", false);
        }
        const std::string saved = Read(path);
        return saved.find("[MainWindow]") != std::string::npos && saved.find("Language") == std::string::npos;
    }));
}

}  // namespace

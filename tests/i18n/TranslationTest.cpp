/*
 * Checks the translation table and the stored language setting that selects it. The row tests read
 * kTranslationRows directly and need no language loaded; one of them also searches the program's
 * sources for the texts passed to Translate. The remaining tests go through StartWith, which
 * changes the stored setting and then loads it, so that what they ask of Translate and
 * CurrentLanguage follows from a known start. The setting and the running language outlive a test,
 * so a test that depends on them has to set its own start first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "Language.h"
#include "Settings.h"

namespace {

// The literals here are UTF-8 bytes. Converting them explicitly keeps the result independent of
// the locale, which a plain wxString made from a char pointer may follow.
wxString U(const char* utf8) { return wxString::FromUTF8(utf8); }

// Stores a language value (or removes it) and loads the language as start-up does.
void StartWith(const char* stored)
{
    auto settings = OpenSettings();
    // Only a null pointer removes the entry. An empty string is written, so "present but empty"
    // and "absent" stay two different starts.
    if (stored)
        settings->Write("Language", wxString(stored));
    else
        settings->DeleteEntry("Language");
    // Let go of the settings before loading, so that LoadLanguage does not depend on a value still
    // held by this object.
    settings.reset();
    LoadLanguage();
}

// The rows whose texts are fixed to the letter.
const TranslationRow kFixedRows[] = {
    {"&Search", "搜索(&S)", "搜索(&S)"},
    {"&Add IP", "远程连接(&A)", "遠程連接(&A)"},
    {"&Clear List", "清空设备列表(&C)", "清空設備列表(&C)"},
    {"E&xit", "退出(&X)", "退出(&X)"},
    {"&Setup", "设置(&S)", "設置(&S)"},
    {"&Tools", "工具(&T)", "工具(&T)"},
    {"Firmware update", "固件升级", "固件升级"},
    {"&Language", "语言(&L)", "語言(&L)"},
    {"&Help", "帮助(&H)", "幫助(&H)"},
    {"Help &Content", "帮助内容...(&C)", "幫助內容...(&C)"},
    {"&About", "关于(&A)", "關於(&A)"},
    {"Search", "搜索设备", "搜索設備"},
    {"Add IP", "远程连接", "遠程連接"},
    {"Clear List", "清空列表", "清空列表"},
    {"Setup", "设置", "設置"},
    {"Help", "帮助", "幫助"},
    {"Device List", "设备列表", "設備列表"},
    {"IP", "IP地址", "IP地址"},
    {"Mac", "Mac地址", "Mac地址"},
    {"Model", "型号", "型號"},
    {"Name", "名称", "名稱"},
    {"OK", "确定", "確定"},
    {"Cancel", "取消", "取消"},
    {"Confirm", "确认", "確認"},
    {"Refresh", "刷新", "刷新"},
    {"Program", "写入", "寫入"},
    {"Finish", "结束", "結束"},
    {"Serial", "串口", "串口"},
    {"Firmware", "固件", "固件"},
    {"none", "无", "無"},
    {"odd", "奇校验", "奇校驗"},
    {"even", "偶校验", "偶校驗"},
    {"mark", "标记", "標記"},
    {"space", "空格", "空格"},
    {"Another program instance is already running, aborting.", "另一个进程正在运行，程序将退出！",
     "另一個進程正在運行，程序將退出！"},
    {"Settings will take effect after the next start.", "设置将在下一次启动程序时生效.",
     "設置將在下一次啟動程序時生效."},
    {"Searching, please wait...", "正在搜索，请稍候...", "正在搜索，請稍候..."},
    {"%i devices found", "发现 %i 个设备", "發現 %i 個設備"},
    {"No device found!", "没有发现设备！", "沒有發現設備！"},
    {"Not enough memory!", "内存不足！", "內存不足！"},
    {"Firmware update OK!", "固件升级完成!", "固件升級完成!"},
    {"Command Timeout, device offline?", "命令超时，设备可能已经掉线。", "命令超時，設備可能已經掉線。"},
    {"Unknown error!", "未知错误！", "未知錯誤！"},
    {"NOTE:\n1: Set the RS-232 port to 115200, n, 8, 1.\n2: Disconnect all connector expect for RS-232.",
     "注意:\n1: 将RS-232端口设置为 115200, n, 8, 1.\n2: 断开除了RS-232以外的其他端口。\n3: "
     "升级完成以前请勿断电或断开RS-232接口。",
     "注意:\n1: 將RS-232端口設置為 115200, n, 8, 1.\n2: 斷開除了RS-232以外的其他端口。\n3: "
     "升級完成以前請勿斷電或斷開RS-232接口。"},
};

// The conversion specifications in a text, with repeats and without their order: "%i devices
// found" gives one "%i". A multiset is needed because a set would take "%i %i" and "%i" for equal.
std::multiset<std::string> Placeholders(const std::string& text)
{
    static const std::regex placeholder("%[-+ #0]*[0-9]*(\\.[0-9]+)?[a-zA-Z%]");
    std::multiset<std::string> found;
    // The iterators point into text, which has to stay alive through the loop. A
    // default-constructed iterator marks the end.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder); it != std::sregex_iterator(); ++it)
        found.insert(it->str());
    return found;
}

// "(&X)" at the end for a key whose mnemonic is X, and no other marker.
std::string ExpectedMnemonicSuffix(const std::string& key)
{
    // For "E&xit" the marker is at 1 and the letter after it is x, so the result is "(&X)".
    const size_t amp = key.find('&');
    // No marker, or one with nothing after it, gives an empty string, which the caller takes as
    // "no marker allowed in the translation".
    if (amp == std::string::npos || amp + 1 >= key.size())
        return {};
    // toupper is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char first.
    return std::string("(&") + static_cast<char>(std::toupper(static_cast<unsigned char>(key[amp + 1]))) + ")";
}

// A C string literal's text: \\n, \\t, \\" and \\\\ are the escapes the sources use.
std::string Unescape(const std::string& literal)
{
    std::string text;
    for (size_t i = 0; i < literal.size(); ++i)
    {
        // A backslash that ends the text has nothing to escape and is kept as it is.
        if (literal[i] != '\\' || i + 1 == literal.size())
        {
            text += literal[i];
            continue;
        }
        // Stepping over the escaped character here keeps it from being read again: two backslashes
        // followed by n become one backslash and an n, not a line break.
        const char escaped = literal[++i];
        text += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
    }
    return text;
}

// The string literals passed straight to Translate in the program's own sources, each
// with the first file that passes it.
std::map<std::string, std::string> TranslatedLiterals(const std::filesystem::path& sourceDir)
{
    // The body is a run of ordinary characters or of a backslash with whatever follows it, so an
    // escaped quote does not end the literal. The closing parenthesis must come next: a variable,
    // or a literal split into adjacent pieces, does not match. This is a plain text search, so a
    // call inside a comment counts too.
    static const std::regex call("Translate\\(\\s*\"((?:[^\"\\\\]|\\\\.)*)\"\\s*\\)");
    std::map<std::string, std::string> found;
    // Only these directories are searched. A new one has to be added here before its texts are
    // checked.
    for (const char* layer : {"app", "gui", "device", "firmware", "i18n", "cli", "protocol"})
    {
        const std::filesystem::path directory = sourceDir / layer;
        if (!std::filesystem::is_directory(directory))
            continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
        {
            const std::string extension = entry.path().extension().string();
            if (extension != ".cpp" && extension != ".h")
                continue;
            std::ifstream file(entry.path());
            // The extra parentheses around the first argument keep this from being parsed as a
            // function declaration. The text needs a name because the regex iterators below point
            // into it.
            const std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            // Group 1 is the literal without its quotes. It is unescaped so that it can equal a
            // row's key, which the compiler has already unescaped. emplace leaves an existing
            // entry alone, so the file met first stays.
            for (auto it = std::sregex_iterator(source.begin(), source.end(), call); it != std::sregex_iterator(); ++it)
                found.emplace(Unescape((*it)[1].str()), entry.path().lexically_relative(sourceDir).string());
        }
    }
    return found;
}

}  // namespace

TEST(TranslationRows, KeysAreUnique)
{
    std::set<std::string> seen;
    // Two rows with one key would leave it open which translation a lookup gives. insert reports
    // false in second when the key was there before.
    for (int i = 0; i < kTranslationRowCount; ++i)
        EXPECT_TRUE(seen.insert(kTranslationRows[i].english).second) << "duplicate key " << kTranslationRows[i].english;
}

// Every text that the program's code passes to Translate as it stands in the source has a
// row, but for the few messages that are meant to show in English in every language.
TEST(TranslationRows, EveryTextTheCodeTranslatesHasARow)
{
    // Texts that the program passes through Translate but that stay English: window titles
    // and labels without a row, and the firmware messages shown in English everywhere.
    const std::set<std::string> englishOnly = {"&English",
                                               "1982",
                                               "Busy Dialog",
                                               "Progress...",
                                               "UDP Info error!",
                                               "VelmoraGUI",
                                               "Can not open com port!",
                                               "Com port error!",
                                               "Please select a firmware.",
                                               "Can not open file!",
                                               "Firmware file format error!",
                                               "Read file error!"};
    // Held as std::string so that keys compare by content; a set of char pointers would compare
    // addresses.
    std::set<std::string> keys;
    for (int i = 0; i < kTranslationRowCount; ++i)
        keys.insert(kTranslationRows[i].english);

    const std::map<std::string, std::string> translated = TranslatedLiterals(VELMORA_SOURCE_DIR);
    // With no sources read, the loop below would have nothing to check and the test would pass.
    EXPECT_GT(translated.size(), 30u) << "the sources were not found or not read";
    for (const auto& [text, where] : translated)
    {
        EXPECT_TRUE(keys.count(text) || englishOnly.count(text)) << "no row for \"" << text << "\" (" << where << ")";
    }
}

TEST(TranslationRows, EveryRowFollowsTheConventions)
{
    for (int i = 0; i < kTranslationRowCount; ++i)
    {
        const TranslationRow& row = kTranslationRows[i];
        const std::string key = row.english;
        SCOPED_TRACE(key);
        // Both translations are held to the same rules, each compared with the English key and not
        // with the other.
        for (const std::string value : {row.simplified, row.traditional})
        {
            EXPECT_FALSE(value.empty());
            // The text is a format for the same arguments in each language, so a missing, added or
            // changed placeholder would no longer fit them.
            EXPECT_EQ(Placeholders(value), Placeholders(key));
            // FromUTF8 gives an empty string for malformed input. The value itself was checked for
            // emptiness above, so the two cases can be told apart.
            EXPECT_FALSE(wxString::FromUTF8(value.c_str()).empty()) << "not valid UTF-8";
            const std::string suffix = ExpectedMnemonicSuffix(key);
            if (suffix.empty())
                EXPECT_EQ(value.find('&'), std::string::npos);
            else
            {
                // Has to stop the test here: for a value shorter than the suffix the subtraction
                // below would wrap around and substr would throw.
                ASSERT_GE(value.size(), suffix.size());
                EXPECT_EQ(value.substr(value.size() - suffix.size()), suffix);
                // find gives the first marker, which must be the one in the suffix. In "关于(&A)"
                // the two characters take 6 bytes and the suffix 4, so the marker belongs at 10 -
                // 4 + 1 = 7; an earlier one gives a smaller number.
                EXPECT_EQ(value.find('&'), value.size() - suffix.size() + 1) << "a second marker";
            }
        }
    }
}

TEST(TranslationRows, GivenRowsAreExact)
{
    for (const TranslationRow& fixed : kFixedRows)
    {
        SCOPED_TRACE(fixed.english);
        bool found = false;
        // The scan goes on after a match, so each row with this key is compared.
        for (int i = 0; i < kTranslationRowCount; ++i)
        {
            if (std::string(kTranslationRows[i].english) != fixed.english)
                continue;
            found = true;
            EXPECT_STREQ(kTranslationRows[i].simplified, fixed.simplified);
            EXPECT_STREQ(kTranslationRows[i].traditional, fixed.traditional);
        }
        // Without this a fixed row missing from the table would pass, as nothing would have been
        // compared.
        EXPECT_TRUE(found);
    }
}

TEST(Translate, LooksUpExactKeysInTheRunningLanguage)
{
    struct Case
    {
        const char* stored;
        const char* key;
        const char* expected;
    };
    // The order counts where a language follows another, as the languages are loaded one after the
    // other in one process. The near misses differ from a key by case, an outer space, a marker or
    // a carriage return, so a lookup that trims or folds its key fails here.
    const Case cases[] = {
        {"en_us", "Cancel", "Cancel"},
        {"zh_cn", "Cancel", "取消"},
        {"zh_tw", "Confirm", "確認"},
        {"zh_cn", "Confirm", "确认"},
        {"zh_tw", "&About", "關於(&A)"},
        // English after Chinese: nothing of the earlier language's table is left.
        {"en_us", "&About", "&About"},
        {"zh_cn", "%i devices found", "发现 %i 个设备"},
        {"zh_tw", "TCP Auto", "TCP自動"},
        {"zh_cn", "TCP Auto", "TCP自动"},
        // Not keys: unchanged in every language.
        {"zh_cn", "Serial port not avaliable!", "Serial port not avaliable!"},
        {"zh_cn", "Firmware update ", "Firmware update "},
        {"zh_tw", "&English", "&English"},
        {"zh_cn", "cancel", "cancel"},
        {"zh_cn", " Cancel", " Cancel"},
        {"zh_cn", "Cancel ", "Cancel "},
        {"zh_cn", "&Cancel", "&Cancel"},
        {"zh_cn", "", ""},
        {"zh_cn", "NOTE:\n1: Set the RS-232 port to 115200, n, 8, 1.\r\n2: Disconnect all connector expect for RS-232.",
         "NOTE:\n1: Set the RS-232 port to 115200, n, 8, 1.\r\n2: Disconnect all connector expect for RS-232."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.stored) + " / " + c.key);
        StartWith(c.stored);
        EXPECT_EQ(Translate(U(c.key)).utf8_string(), c.expected);
    }
}

TEST(Translate, FirmwareNoteHasThreeLinesInChinese)
{
    StartWith("zh_cn");
    const wxString english =
        "NOTE:\n1: Set the RS-232 port to 115200, n, 8, 1.\n2: Disconnect all connector expect for RS-232.";
    const wxString note = Translate(english);
    // The English text has two line breaks and the Chinese one three, as the translation adds a
    // numbered line.
    EXPECT_EQ(note.Freq('\n'), english.Freq('\n') + 1) << "a third numbered line";
    EXPECT_TRUE(note.StartsWith(U("注意:\n")));
}

TEST(LoadLanguage, MapsEveryKindOfStoredValue)
{
    struct Case
    {
        const char* stored;  // nullptr: no value at all
        int language;
    };
    // Codes match exactly: a different case or a trailing space makes a value unknown, and
    // unknown, empty and absent values alike end in Simplified Chinese.
    const Case cases[] = {
        {nullptr, LANGUAGE_SIMPLIFIED_CHINESE}, {"en_us", LANGUAGE_ENGLISH},
        {"zh_cn", LANGUAGE_SIMPLIFIED_CHINESE}, {"zh_tw", LANGUAGE_TRADITIONAL_CHINESE},
        {"EN_US", LANGUAGE_SIMPLIFIED_CHINESE}, {"en_us ", LANGUAGE_SIMPLIFIED_CHINESE},
        {"", LANGUAGE_SIMPLIFIED_CHINESE},      {"fr_fr", LANGUAGE_SIMPLIFIED_CHINESE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored ? c.stored : "(absent)");
        StartWith(c.stored);
        EXPECT_EQ(CurrentLanguage(), c.language);
        // Loading never writes the value back.
        wxString after;
        // The result of Read is what separates an absent value from an empty one; the text would
        // be empty in both cases.
        const bool present = OpenSettings()->Read("Language", &after);
        EXPECT_EQ(present, c.stored != nullptr);
        if (c.stored)
        {
            EXPECT_EQ(after, c.stored);
        }
    }
}

TEST(StoreLanguageSetting, WritesTheCodeForTheNextStart)
{
    StartWith("zh_cn");
    // Indexed by the language number: 0 is stored as "en_us", 1 as "zh_cn" and 2 as "zh_tw".
    const char* const codes[] = {"en_us", "zh_cn", "zh_tw"};
    for (int language = 0; language < 3; ++language)
    {
        StoreLanguageSetting(language);
        wxString stored;
        ASSERT_TRUE(OpenSettings()->Read("Language", &stored));
        EXPECT_EQ(stored, codes[language]);
        // The running language stays as loaded.
        EXPECT_EQ(CurrentLanguage(), LANGUAGE_SIMPLIFIED_CHINESE);
    }
    // Numbers just outside 0 to 2 must write nothing, so the "zh_tw" from the loop's last round is
    // still stored.
    StoreLanguageSetting(3);
    StoreLanguageSetting(-1);
    wxString stored;
    OpenSettings()->Read("Language", &stored);
    EXPECT_EQ(stored, "zh_tw");
}

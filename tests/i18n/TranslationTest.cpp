#include <gtest/gtest.h>
#include <regex>
#include <set>

#include "Language.h"
#include "Settings.h"

namespace {

wxString U(const char* utf8)
{
    return wxString::FromUTF8(utf8);
}

// Stores a language value (or removes it) and loads the language as start-up does.
void StartWith(const char* stored)
{
    auto settings = OpenSettings();
    if (stored)
        settings->Write("Language", wxString(stored));
    else
        settings->DeleteEntry("Language");
    settings.reset();
    LoadLanguage();
}

// The keys in the order the tables are built.
const char* const kExpectedKeys[] = {
    "Add", "&Add IP", "Add IP", "Another program instance is already running, aborting.", "&About",
    "Are you sure to reset current device?", "Auto refresh", "Baudrate", "Cancel", "&Clear List", "Clear List",
    "Clear", "Command Execute Failed!", "Command Parameter Error!", "Command Timeout, device offline?", "Confirm",
    "Connection error!", "Connecting, please wait...", "Current Connections", "DHCP", "DNS format error!", "DNS",
    "Data bits", "Disabled", "Device List", "Device Info", "Device", "even", "Edit", "Enabled", "E&xit",
    "Flow control", "Factory Default", "Firmware Version", "Firmware", "Firmware update", "Firmware update OK!",
    "Finish", "Frame Split", "Gate Way", "Gate way format error!", "GateWay format error", "Help &Content",
    "Hardware", "&Help", "Help", "IP Address", "IP address format error!", "IP", "%i devices found", "Listen Port",
    "Local Port", "&Language", "mark", "Max Interval (ms)", "Max Length (bytes)", "Mac Address",
    "Mac address format error!", "Mac", "Model", "Modify", "Multicast IP",
    "Multicast address should between 224.0.1.0 - 238.255.255.255", "Name", "Network", "Net Mask",
    "Net mask format error!", "NetMask format error",
    "NOTE:\n1: Set the RS-232 port to 115200, n, 8, 1.\n2: Disconnect all connector expect for RS-232.",
    "No device found!", "none", "Not enough memory!", "OK", "odd", "Operation completed successfully!", "Parity",
    "Password", "Password error!", "Password Required, verify password and try again!", "Please enter password:",
    "Please enter the ip address or host name.", "Can not resolve host name!", "Please fill in the password.",
    "Port format error!", "Port number format error!", "Port should be between 1-65535", "Port", "Power Up Time",
    "Program", "Remove", "Remote IP", "Remote Port", "Refresh", "Reset Device",
    "Reset all settings to factory default?", "&Search", "Search", "Searching, please wait...", "Serial Number",
    "Serial", "Serial Bytes Sent", "Serial Bytes Received", "Settings will take effect after the next start.",
    "space", "&Setup", "Setup", "Sockets", "Status", "Stop bits", "TCP Auto", "TCP Client", "TCP Mode",
    "TCP Server", "Two password field not match!", "&Tools", "Tools", "URL or IP address", "URL string too long!",
    "UDP Mode", "UDP Mode(Multicast)", "Unknown error!"};

// The rows whose texts are fixed to the letter.
const TranslationRow kFixedRows[] = {
    {"&Search", "搜索(&S)", "搜索(&S)"},
    {"&Add IP", "远程连接(&A)", "遠程連接(&A)"},
    {"&Clear List", "清空设备列表(&C)", "清空設備列表(&C)"},
    {"E&xit", "退出(&X)", "退出(&X)"},
    {"&Setup", "设置(&S)", "設置(&S)"},
    {"&Tools", "工具", "工具"},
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

std::multiset<std::string> Placeholders(const std::string& text)
{
    static const std::regex placeholder("%[-+ #0]*[0-9]*(\\.[0-9]+)?[a-zA-Z%]");
    std::multiset<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder); it != std::sregex_iterator(); ++it)
        found.insert(it->str());
    return found;
}

// "(&X)" at the end for a key whose mnemonic is X, and no other marker.
std::string ExpectedMnemonicSuffix(const std::string& key)
{
    const size_t amp = key.find('&');
    if (amp == std::string::npos || amp + 1 >= key.size())
        return {};
    return std::string("(&") + static_cast<char>(std::toupper(static_cast<unsigned char>(key[amp + 1]))) + ")";
}

}  // namespace

TEST(TranslationRows, KeysAreTheListedOnesInOrderAndUnique)
{
    // Rows added later follow the listed ones.
    ASSERT_GE(kTranslationRowCount, 121);
    ASSERT_EQ(std::size(kExpectedKeys), 121u);
    std::set<std::string> seen;
    for (int i = 0; i < kTranslationRowCount; ++i)
    {
        if (i < 121)
        {
            EXPECT_STREQ(kTranslationRows[i].english, kExpectedKeys[i]) << "row " << i;
        }
        EXPECT_TRUE(seen.insert(kTranslationRows[i].english).second) << "duplicate key " << kTranslationRows[i].english;
    }
}

TEST(TranslationRows, EveryRowFollowsTheConventions)
{
    for (int i = 0; i < kTranslationRowCount; ++i)
    {
        const TranslationRow& row = kTranslationRows[i];
        const std::string key = row.english;
        SCOPED_TRACE(key);
        for (const std::string value : {row.simplified, row.traditional})
        {
            EXPECT_FALSE(value.empty());
            EXPECT_EQ(Placeholders(value), Placeholders(key));
            EXPECT_FALSE(wxString::FromUTF8(value.c_str()).empty()) << "not valid UTF-8";
            const std::string suffix = ExpectedMnemonicSuffix(key);
            if (key == "&Tools")
                EXPECT_EQ(value.find('&'), std::string::npos);
            else if (suffix.empty())
                EXPECT_EQ(value.find('&'), std::string::npos);
            else
            {
                ASSERT_GE(value.size(), suffix.size());
                EXPECT_EQ(value.substr(value.size() - suffix.size()), suffix);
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
        for (int i = 0; i < kTranslationRowCount; ++i)
        {
            if (std::string(kTranslationRows[i].english) != fixed.english)
                continue;
            found = true;
            EXPECT_STREQ(kTranslationRows[i].simplified, fixed.simplified);
            EXPECT_STREQ(kTranslationRows[i].traditional, fixed.traditional);
        }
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
    const Case cases[] = {
        {"en_us", "Cancel", "Cancel"},
        {"zh_cn", "Cancel", "取消"},
        {"zh_tw", "Confirm", "確認"},
        {"zh_cn", "Confirm", "确认"},
        {"zh_tw", "&About", "關於(&A)"},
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
    StoreLanguageSetting(3);
    StoreLanguageSetting(-1);
    wxString stored;
    OpenSettings()->Read("Language", &stored);
    EXPECT_EQ(stored, "zh_tw");
}

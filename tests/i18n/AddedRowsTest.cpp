// Rows added after the listed ones: texts that used to stay English in a Chinese window.
#include <gtest/gtest.h>

#include "Language.h"
#include "Settings.h"

namespace {

// The settings handle from OpenSettings is a temporary that goes at the end of its statement,
// before LoadLanguage runs.
void StartWith(const char* code)
{
    OpenSettings()->Write("Language", wxString(code));
    LoadLanguage();
}

}  // namespace

// Each row runs through English, then simplified, then traditional, reloading the language each
// time because Translate answers in the language loaded last. In English the key itself must come
// back.
TEST(AddedRows, TranslateInBothChineseLanguages)
{
    const struct
    {
        const char* key;
        const char* simplified;
        const char* traditional;
    } rows[] = {
        {"Log", "日志", "日誌"},
        {"Host Name", "主机名", "主機名"},
        {"About", "关于", "關於"},
        {"Firmware Update", "固件升级", "固件升級"},
        {"Copy", "复制", "複製"},
        {"%i devices share %s", "%i 个设备共用 %s", "%i 個設備共用 %s"},
        {"%s is also held by: %s", "%s 同时被以下设备使用：%s", "%s 同時被以下設備使用：%s"},
        {"%i devices answer as ID %s", "%i 个设备以 ID %s 应答", "%i 個設備以 ID %s 應答"},
        {"%s addresses will be tried, which may take up to %s seconds. Go on?",
         "将尝试 %s 个地址，最长可能需要 %s 秒。是否继续？", "將嘗試 %s 個地址，最長可能需要 %s 秒。是否繼續？"},
        {"%s addresses tried: %s answered, %s silent", "已尝试 %s 个地址：%s 个有应答，%s 个无应答",
         "已嘗試 %s 個地址：%s 個有應答，%s 個無應答"},
        {"Stopped: %s addresses were not tried.", "已停止：%s 个地址未尝试。", "已停止：%s 個地址未嘗試。"},
        {"The IP address %s is already held by device %s in the list.", "IP地址 %s 已被列表中的设备 %s 使用。",
         "IP地址 %s 已被列表中的設備 %s 使用。"},
        {"The addresses from %s leave the network %s/%d: only %lu of the %lu devices fit.",
         "从 %s 起的地址超出网络 %s/%d：只能容纳 %lu 台设备（共 %lu 台）。",
         "從 %s 起的地址超出網絡 %s/%d：只能容納 %lu 台設備（共 %lu 台）。"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.key);
        StartWith("en_us");
        EXPECT_EQ(Translate(row.key), row.key);
        StartWith("zh_cn");
        // Compared as UTF-8 bytes, so the result does not depend on how the locale would convert
        // the Chinese literals.
        EXPECT_EQ(Translate(row.key).utf8_string(), row.simplified);
        StartWith("zh_tw");
        EXPECT_EQ(Translate(row.key).utf8_string(), row.traditional);
    }
    // The rows with a mnemonic keep their own texts.
    EXPECT_EQ(Translate("&About").utf8_string(), "關於(&A)");
    // The last pass of the loop left zh_tw loaded. This key differs from "Firmware Update" only in
    // the small u, yet has its own row: it gives 固件升级, where the other gives 固件升級. Merging the two
    // keys would break this.
    EXPECT_EQ(Translate("Firmware update").utf8_string(), "固件升级");
}

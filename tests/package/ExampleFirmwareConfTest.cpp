// The firmware configuration installed as /etc/velmoragui/firmware.conf: as shipped it
// sets nothing, and filling in its placeholders as it says gives working values.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "FirmwareSecrets.h"
#include "FirmwareTestSupport.h"

namespace {

// A file that cannot be opened gives an empty string and no error, so the first test asserts that
// the text is not empty.
std::string ReadExample()
{
    std::ifstream file(VELMORA_EXAMPLE_FIRMWARE_CONF);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// What an administrator does: remove the '#' before each placeholder line and write the
// digits over its X's, in order. A name the example lacks leaves it unchanged.
std::string FillIn(std::string text, const std::string& name, const std::string& digits)
{
    // The match needs a line break before the '#' and a space after the name, so a mention of the
    // name elsewhere in a comment is not taken.
    const size_t line = text.find("\n#" + name + " ");
    if (line == std::string::npos)
        return text;
    // line is the position of the line break, so the '#' is one further on.
    text.erase(line + 1, 1);
    const size_t end = text.find('\n', line + 1);
    size_t next = 0;
    // Characters other than X stay, so separators survive: "XX-XX" with "0BAD" becomes "0B-AD".
    // With no digits the line is only uncommented.
    for (size_t at = line + 1; at < end && next < digits.size(); ++at)
    {
        if (text[at] == 'X')
            text[at] = digits[next++];
    }
    return text;
}

class ExampleFirmwareConf : public testing::Test
{
protected:
    bool Load(const std::string& text)
    {
        const std::string path = MakeTempDir() + "/firmware.conf";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // it is loaded.
        std::ofstream(path) << text;
        return LoadFirmwareSecrets({path}, secrets, problem);
    }

    const std::string example = ReadExample();
    FirmwareSecrets secrets;
    std::string problem;
};

// Both strings have 32 hexadecimal digits, enough for four 32-bit words or one GUID. They must
// spell the values TestSecrets returns.
const char* const kKeyDigits = "0BADF00D13579BDF2468ACE0C0FFEE11";
const char* const kTagDigits = "5A0E3C719B244D8FA6132C7E90B4F5D1";

TEST_F(ExampleFirmwareConf, AsShippedSetsNothingAndTheProgramSaysWhatIsMissing)
{
    ASSERT_FALSE(example.empty()) << "the example was not read";
    EXPECT_FALSE(Load(example));
    EXPECT_NE(problem.find("not configured: HandshakeKey and UpdateSessionTag must be set"), std::string::npos)
        << problem;
}

TEST_F(ExampleFirmwareConf, FilledInAsItSaysGivesTheValues)
{
    // The inner call fills in the key and the outer one the tag; both are needed for loading to
    // succeed.
    ASSERT_TRUE(Load(FillIn(FillIn(example, "HandshakeKey", kKeyDigits), "UpdateSessionTag", kTagDigits))) << problem;
    EXPECT_EQ(secrets.handshakeKey, TestSecrets().handshakeKey);
    EXPECT_EQ(secrets.updateSessionTag, TestSecrets().updateSessionTag);
}

TEST_F(ExampleFirmwareConf, PlaceholdersLeftInPlaceAreRefusedNotUsed)
{
    const struct
    {
        const char* name;
        const char* complaint;
    } cases[] = {{"HandshakeKey", "HandshakeKey must be four 32-bit hexadecimal words"},
                 {"UpdateSessionTag", "UpdateSessionTag must be a GUID"}};
    for (const auto& placeholder : cases)
    {
        SCOPED_TRACE(placeholder.name);
        // Empty digits leave the X's in an active line. The other setting stays commented out, yet
        // the complaint must be about the bad format.
        EXPECT_FALSE(Load(FillIn(example, placeholder.name, "")));
        EXPECT_NE(problem.find(placeholder.complaint), std::string::npos) << problem;
    }
}

}  // namespace

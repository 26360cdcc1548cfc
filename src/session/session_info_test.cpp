/*
 * Pins the exact bytes of the JSON output, first for single strings and then for whole documents.
 * Whole documents are compared as text, so a change in member order, spacing or escape style fails
 * even where the JSON would mean the same. The number member is also checked alone, by searching a
 * document built from defaults.
 */
#include "session/session_info.h"

#include <gtest/gtest.h>

TEST(JsonQuote, Escapes) {
    const struct {
        // A std::string, not a C string, so that the row with a NUL byte keeps its length of 1.
        std::string in;
        const char* want;
    } cases[] = {
        {"", "\"\""},
        {"plain text", "\"plain text\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\t\x1B\r", "\"\\u000A\\u0009\\u001B\\u000D\""},
        {std::string("\0", 1), "\"\\u0000\""},
        {"/ \x7F ~", "\"/ \x7F ~\""},
        {"\x8E\xE9\xFF\x80", "\"\\u008E\\u00E9\\u00FF\\u0080\""},
        {"C:\\BBS\\DOOR32.SYS", "\"C:\\\\BBS\\\\DOOR32.SYS\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(c.want, json_quote(c.in));
    }
}

TEST(JsonQuote, EveryByteComesOutAscii) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    std::string q = json_quote(all);
    // The cast matters: a signed char is always below 0x80, so without it this check could not
    // fail.
    for (char c : q) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    // 32 control bytes and 128 high bytes at six characters each, two escaped
    // characters at two, the other 94 as they are, and the quotes.
    EXPECT_EQ(2u + 160 * 6 + 2 * 2 + 94, q.size());
}

TEST(SessionInfoDocument, MembersInOrder) {
    SessionHost host;
    host.dropfile_path = "/bbs/node1/";
    host.lib_dir = "/opt/qova/lib/";
    host.exe_dir = "/opt/qova/";
    EXPECT_EQ(
        "{\"dropfile\":\"none\",\"dropfile_path\":\"/bbs/node1/\",\"node\":1,\"full_name\":\"Sysop\","
        "\"alias\":\"Sysop\",\"number\":1,\"level\":10,\"seconds\":3600,\"ansi\":true,\"rows\":24,\"bbs\":\"\","
        "\"version\":\"1.00\",\"os\":\"Linux\",\"pathsep\":\"/\",\"lib\":\"/opt/qova/lib/\","
        "\"exedir\":\"/opt/qova/\",\"loglevel\":4,\"local\":true}",
        session_info_document(SessionInfo{}, host));

    // The second document takes values far from the defaults, including both 32-bit limits, to
    // show that numbers are written as they are, with no range check. `host` keeps its three paths
    // from above; only the log level and the local flag change.
    SessionInfo s;
    s.dropfile_kind = "DOOR32.SYS";
    s.node = -2;
    s.full_name = "Ann \"The\" \x8E";
    s.alias = "a\\b";
    s.number = "0012";
    s.level = INT32_MIN;
    s.seconds = INT32_MAX;
    s.ansi = false;
    s.rows = 25;
    s.bbs = "BBS\n1";
    host.log_level = -1;
    host.local = false;
    EXPECT_EQ(
        "{\"dropfile\":\"DOOR32.SYS\",\"dropfile_path\":\"/bbs/node1/\",\"node\":-2,"
        "\"full_name\":\"Ann \\\"The\\\" \\u008E\",\"alias\":\"a\\\\b\",\"number\":12,\"level\":-2147483648,"
        "\"seconds\":2147483647,\"ansi\":false,\"rows\":25,\"bbs\":\"BBS\\u000A1\",\"version\":\"1.00\","
        "\"os\":\"Linux\",\"pathsep\":\"/\",\"lib\":\"/opt/qova/lib/\",\"exedir\":\"/opt/qova/\","
        "\"loglevel\":-1,\"local\":false}",
        session_info_document(s, host));
}

TEST(SessionInfoDocument, NumberIsReadAsAnInteger) {
    const struct {
        const char* number;
        // The closing comma ends the value, so "number":1 cannot match the start of a longer
        // number. 99999999999 does not fit 32 bits and gives 1, just as text does.
        const char* want;
    } cases[] = {{"0012", "\"number\":12,"}, {"abc", "\"number\":1,"}, {"-7", "\"number\":-7,"},
                 {"99999999999", "\"number\":1,"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        SessionInfo s;
        s.number = c.number;
        std::string doc = session_info_document(s, SessionHost{});
        EXPECT_NE(std::string::npos, doc.find(c.want)) << doc;
    }
}

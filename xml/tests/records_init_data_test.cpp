// The init data document as a whole: round trip, tolerance of odd input,
// errors, secrets, copies and the client version test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "records_fixture.h"
#include "records_populated.h"
#include "records_test_support.h"
#include "xml/app_init_data.h"

namespace {

const char* const SECRETS[] = {"Acct-Key-Secret-0123456789abcdef", "Http-Secret-Passwd-77",
                               "Socks-Secret-Passwd-88"};

TEST(RecordsInitData, FullRecordSurvivesWriteAndRead) {
    APP_INIT_DATA original;
    fill_record(original);
    std::string text = init_data_text(original);

    APP_INIT_DATA parsed;
    test_support::StderrCapture errors;
    ASSERT_EQ(0, parse_init_data_text(text, parsed)) << text;
    EXPECT_EQ("", errors.text());

    APP_INIT_DATA expected(original);
    apply_round_trip_differences(expected);
    expect_same(expected, parsed);
    // A second round trip changes nothing more, project preferences included.
    EXPECT_EQ(init_data_text(parsed), init_data_text(expected));
    APP_INIT_DATA again;
    ASSERT_EQ(0, parse_init_data_text(init_data_text(parsed), again));
    expect_same(expected, again, "second round trip");
}

TEST(RecordsInitData, EmptyRecordSurvivesWriteAndRead) {
    // What a client that sets only a few fields writes.
    APP_INIT_DATA original;
    original.slot = 2;
    std::string text = init_data_text(original);
    APP_INIT_DATA parsed;
    test_support::StderrCapture errors;
    ASSERT_EQ(0, parse_init_data_text(text, parsed)) << text;
    EXPECT_EQ("", errors.text());
    APP_INIT_DATA expected(original);
    expected.proxy_info.autodetect_port = 0;  // not written without a server; the parse starts from zero
    expect_same(expected, parsed);
}

TEST(RecordsInitData, SecretsAreWrittenWhereTheFormatPutsThem) {
    APP_INIT_DATA original;
    fill_record(original);
    std::string text = init_data_text(original);
    EXPECT_NE(std::string::npos,
              text.find("\n<authenticator>Acct-Key-Secret-0123456789abcdef</authenticator>\n"));
    size_t proxy_start = text.find("<proxy_info>");
    size_t proxy_end = text.find("</proxy_info>");
    ASSERT_NE(std::string::npos, proxy_end);
    std::string proxy = text.substr(proxy_start, proxy_end - proxy_start);
    EXPECT_NE(std::string::npos,
              proxy.find("    <http_user_passwd>Http-Secret-Passwd-77&amp;&lt;q></http_user_passwd>\n"));
    EXPECT_NE(std::string::npos,
              proxy.find("    <socks5_user_passwd>Socks-Secret-Passwd-88</socks5_user_passwd>\n"));
    // Each secret appears once: nowhere else in the document.
    for (const char* secret : SECRETS) {
        size_t first = text.find(secret);
        ASSERT_NE(std::string::npos, first) << secret;
        EXPECT_EQ(std::string::npos, text.find(secret, first + 1)) << secret;
    }
}

// Project preferences are kept as raw XML including their wrapper element. The writer therefore
// has to tell a bare body from one already wrapped, or each round trip would add another layer.
TEST(RecordsInitData, ProjectPreferencesStayOneElementOverRoundTrips) {
    struct CASE {
        const char* stored;
        const char* after_read;
    };
    const CASE cases[] = {
        // As the reader keeps them: unchanged.
        {PROJECT_PREFERENCES, PROJECT_PREFERENCES},
        // A bare body, also one without a final line break, is wrapped once.
        {"<a>1</a>\n", "<project_preferences>\n\n<a>1</a>\n</project_preferences>\n"},
        {"<a>1</a>", "<project_preferences>\n\n<a>1</a>\n</project_preferences>\n"},
    };
    for (const CASE& c : cases) {
        APP_INIT_DATA aid;
        // The record takes over this heap copy; the test does not free it. A string literal would
        // not do for a field that the record manages.
        aid.project_preferences = strdup(c.stored);
        // Three rounds are needed because the first alone cannot show repeated wrapping. A bare
        // <a>1</a> gains its wrapper in round one and must look exactly the same in rounds two and
        // three.
        for (int round = 1; round <= 3; ++round) {
            APP_INIT_DATA parsed;
            ASSERT_EQ(0, parse_init_data_text(init_data_text(aid), parsed)) << c.stored;
            ASSERT_NE(nullptr, parsed.project_preferences);
            EXPECT_STREQ(c.after_read, parsed.project_preferences) << c.stored << " round " << round;
            // Feeds the result into the next round. The parsed record goes out of scope right
            // after this, so the assignment has to copy the preferences text and not just the
            // pointer.
            aid = parsed;
        }
    }
}

TEST(RecordsInitData, OddDocumentsParseAndUnknownElementsLeaveNoTrace) {
    const std::string plain =
        "<app_init_data>\n"
        "<slot>3</slot>\n"
        "<wu_name>w &amp; u</wu_name>\n"
        "<host_info>\n    <p_ncpus>4</p_ncpus>\n</host_info>\n"
        "<hostid>12</hostid>\n"
        "</app_init_data>\n";
    const std::string odd =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!-- written by hand -->\n"
        "<app_init_data>\n"
        "<hostid>12</hostid>\n"
        "<unknown_thing "
        "attr=\"1\"><slot>9</slot><unknown_thing><hostid>99</hostid></unknown_thing></unknown_thing>\n"
        "<extra/>\n"
        "<host_info>\n    <p_ncpus>4</p_ncpus>\n</host_info>\n"
        "<!-- <slot>8</slot> -->\n"
        "<wu_name>w &amp; u</wu_name>\n"
        "<future_field><![CDATA[<slot>7</slot>]]></future_field>\n"
        "<slot>3</slot>\n"
        "</app_init_data>\n";
    APP_INIT_DATA expected;
    ASSERT_EQ(0, parse_init_data_text(plain, expected));
    APP_INIT_DATA parsed;
    test_support::StderrCapture errors;
    ASSERT_EQ(0, parse_init_data_text(odd, parsed));
    EXPECT_EQ("", errors.text());
    EXPECT_EQ(3, parsed.slot);
    EXPECT_EQ(12, parsed.hostid);
    EXPECT_STREQ("w & u", parsed.wu_name);
    EXPECT_EQ(4, parsed.host_info.p_ncpus);
    expect_same(expected, parsed);
}

// The parse resets the record before reading, so values set beforehand are lost even when the
// document does not mention them. The two presets, 300 and 5, make this visible.
TEST(RecordsInitData, AbsentElementsTakeTheirEmptyValues) {
    APP_INIT_DATA aid;
    aid.checkpoint_period = 300;  // as the runtime sets it before reading
    aid.gpu_device_num = 5;
    ASSERT_EQ(0, parse_init_data_text("<app_init_data>\n</app_init_data>\n", aid));
    // Not every empty value is zero: the end fraction is 1, and the two device numbers are -1
    // because 0 is a usable index.
    EXPECT_EQ(1.0, aid.fraction_done_end);
    EXPECT_EQ(0.0, aid.fraction_done_start);
    EXPECT_EQ(-1, aid.gpu_device_num);
    EXPECT_EQ(-1, aid.gpu_opencl_dev_index);
    EXPECT_EQ(0.0, aid.checkpoint_period);
    EXPECT_EQ(nullptr, aid.project_preferences);
    EXPECT_EQ(100.0, aid.global_prefs.cpu_usage_limit);
    // With no proxy_info element the port is the constructor's 80. When the element is present but
    // lacks the port, the proxy parse leaves 0 instead.
    EXPECT_EQ(80, aid.proxy_info.http_server_port);
}

TEST(RecordsInitData, MalformedValuesLeaveTheirFieldsAndTheParseGoesOn) {
    const std::string doc =
        "<app_init_data>\n"
        "<slot>x</slot>\n"
        "<hostid>12 kB</hostid>\n"
        "<ncpus>1,5</ncpus>\n"
        "<using_sandbox>yes</using_sandbox>\n"
        "<wu_name>first<b>bold</b></wu_name>\n"
        "<result_name>" +
        std::string(300, 'r') +
        "</result_name>\n"
        "<userid>77</userid>\n"
        "<user_name>Tom &amp;amp; Jerry</user_name>\n"
        "<team_name>A &amp;lt;B&amp;gt;</team_name>\n"
        "</app_init_data>\n";
    APP_INIT_DATA aid;
    ASSERT_EQ(0, parse_init_data_text(doc, aid));
    EXPECT_EQ(0, aid.slot);
    EXPECT_EQ(0, aid.hostid);
    EXPECT_EQ(0.0, aid.ncpus);
    EXPECT_FALSE(aid.using_sandbox);
    EXPECT_STREQ("", aid.wu_name);
    EXPECT_STREQ("", aid.result_name);
    EXPECT_EQ(77, aid.userid);
    // Names encoded twice come out plain.
    EXPECT_STREQ("Tom & Jerry", aid.user_name);
    EXPECT_STREQ("A <B>", aid.team_name);
}

TEST(RecordsInitData, BrokenDocumentsGiveXmlSyntaxAfterTheirMessage) {
    struct CASE {
        const char* doc;
        const char* message;
    };
    const CASE cases[] = {
        {"<app_init_data>\n<slot>3</slot>\n", "parse_init_data_file: no end tag\n"},
        {"<app_init_data>\n<slot>3</sl", "parse_init_data_file: no end tag\n"},
        {"<init_data>\n</init_data>\n", "no start tag in app init data\n"},
        {"\xef\xbb\xbf<app_init_data>\n</app_init_data>\n", "no start tag in app init data\n"},
        {"", "no start tag in app init data\n"},
    };
    for (const CASE& c : cases) {
        APP_INIT_DATA aid;
        test_support::StderrCapture errors;
        EXPECT_EQ(-112, parse_init_data_text(c.doc, aid)) << c.doc;
        std::string text = errors.text();
        EXPECT_TRUE(is_stamped(text, c.message)) << "[" << text << "] for " << c.doc;
    }
    // Cut short inside a nested record or the project preferences.
    const char* nested[] = {
        "<app_init_data>\n<project_preferences>\n<a>1</a>\n",
        "<app_init_data>\n<global_preferences>\n<cpu_usage_limit>50</cpu_usage_limit>\n",
        "<app_init_data>\n<host_info>\n<p_ncpus>2</p_ncpus>\n",
        "<app_init_data>\n<proxy_info>\n<http_server_port>2</http_server_port>\n",
    };
    for (const char* doc : nested) {
        APP_INIT_DATA aid;
        test_support::StderrCapture errors;
        EXPECT_EQ(-112, parse_init_data_text(doc, aid)) << doc;
    }
}

TEST(RecordsInitData, StrayTextIsReportedWithItsStamp) {
    APP_INIT_DATA aid;
    test_support::StderrCapture errors;
    ASSERT_EQ(0,
              parse_init_data_text("<app_init_data>\n<slot>2</slot>\nstray words\n</app_init_data>\n", aid));
    EXPECT_TRUE(is_stamped(errors.text(), "unexpected text in init_data.xml: stray words\n"))
        << errors.text();
    EXPECT_EQ(2, aid.slot);
}

TEST(RecordsInitData, SecretsNeverReachTheLogEvenBesideBrokenElements) {
    // Broken neighbours around the account key and the proxy passwords.
    const std::string doc =
        "<app_init_data>\n"
        "stray before\n"
        "<zarvo_dir>/x</zarvo_dir>\nauthenticator>Acct-Key-Secret-0123456789abcdef</authenticator>\n"
        "<zarvo_dir>/x</zarvo_dir>\nhttp_user_passwd>Http-Secret-Passwd-77</http_user_passwd>\n"
        "<app_name>x<authenticator>Acct-Key-Secret-0123456789abcdef</authenticator></app_name>\n"
        "<slot>1<authenticator>Acct-Key-Secret-0123456789abcdef</authenticator></slot>\n"
        "<authenticator/>Acct-Key-Secret-0123456789abcdef</authenticator>\n"
        "<authenticator>" +
        std::string(300, 'k') +
        "Acct-Key-Secret-0123456789abcdef</authenticator>\n"
        "<authenticator>Acct-Key-Secret-0123456789abcdef</authenticator>\n"
        "Acct-Key-Secret-0123456789abcdef\n"
        "<proxy_info>\n"
        "<http_user_name>u<http_user_passwd>Http-Secret-Passwd-77</http_user_passwd>\n"
        "<http_user_passwd>Http-Secret-Passwd-77</http_user_passwd>\n"
        "<socks5_user_passwd>Socks-Secret-Passwd-88<x/></socks5_user_passwd>\n"
        "<socks5_user_passwd>Socks-Secret-Passwd-88</socks5_user_passwd>\n"
        "</proxy_info>\n"
        "Http-Secret-Passwd-77 Socks-Secret-Passwd-88\n"
        "<global_preferences><day_prefs><Acct-Key-Secret/><day_of_week>1</day_of_week></day_prefs>"
        "</global_preferences>\n"
        "<host_info><coprocs><coproc><count>1</count></coproc></coprocs></host_info>\n"
        "</app_init_data>\n";
    APP_INIT_DATA aid;
    test_support::StderrCapture errors;
    ASSERT_EQ(0, parse_init_data_text(doc, aid));
    std::string log = errors.text();
    for (const char* secret : SECRETS) EXPECT_EQ(std::string::npos, log.find(secret)) << log;
    // The parse still read them, and the log still tells of the odd text.
    EXPECT_STREQ("Acct-Key-Secret-0123456789abcdef", aid.authenticator);
    EXPECT_STREQ("Http-Secret-Passwd-77", aid.proxy_info.http_user_passwd);
    EXPECT_STREQ("Socks-Secret-Passwd-88", aid.proxy_info.socks5_user_passwd);
    EXPECT_NE(std::string::npos, log.find("unexpected text in init_data.xml: stray before\n")) << log;
    EXPECT_NE(std::string::npos, log.find("withheld")) << log;
    EXPECT_NE(std::string::npos, log.find("failed to parse <coproc>: -112")) << log;

    // Broken elements that take the rest of the document with them.
    const char* cut_docs[] = {
        "<app_init_data>\n<app_name>x<authenticator>Acct-Key-Secret-0123456789abcdef</authenticator>\n"
        "</app_init_data>\n",
        "<app_init_data>\n<authenticator>Acct-Key-Secret-0123456789abcdef\n",
        "<app_init_data>\n<proxy_info><http_user_passwd>Http-Secret-Passwd-77</http_user_passwd>\n",
    };
    for (const char* cut : cut_docs) {
        APP_INIT_DATA cut_aid;
        test_support::StderrCapture cut_errors;
        EXPECT_EQ(-112, parse_init_data_text(cut, cut_aid)) << cut;
        std::string cut_log = cut_errors.text();
        for (const char* secret : SECRETS) EXPECT_EQ(std::string::npos, cut_log.find(secret)) << cut_log;
        EXPECT_NE(std::string::npos, cut_log.find("no end tag")) << cut_log;
    }
}

// Covers copy construction and assignment of the one field that is a heap pointer. A copy that
// shared the pointer would be left with freed memory once the source is gone.
TEST(RecordsInitData, CopiesOwnTheirProjectPreferences) {
    // Allocated with new so that the source can be destroyed in the middle of the test, while its
    // copies are still in use.
    APP_INIT_DATA* source = new APP_INIT_DATA;
    fill_record(*source);
    APP_INIT_DATA copy(*source);
    APP_INIT_DATA assigned;
    // Gives the target a text of its own first, so the assignment has to replace an existing
    // string and not merely fill a null pointer.
    assigned.project_preferences = strdup("<old/>\n");
    assigned = *source;
    // On char pointers EXPECT_NE compares addresses, which must differ even though the texts are
    // equal.
    EXPECT_NE(source->project_preferences, copy.project_preferences);
    EXPECT_NE(source->project_preferences, assigned.project_preferences);
    // Taken while the source still exists, to have something to compare the copies with after the
    // delete.
    APP_INIT_DATA expected(*source);
    delete source;
    EXPECT_STREQ(PROJECT_PREFERENCES, copy.project_preferences);
    expect_same(expected, copy, "copy");
    expect_same(expected, assigned, "assigned");

    APP_INIT_DATA& self = assigned;
    // Assigns the record to itself through a reference. An assignment that freed its own text
    // before copying would read freed memory here and lose the preferences.
    assigned = self;
    EXPECT_STREQ(PROJECT_PREFERENCES, assigned.project_preferences);

    APP_INIT_DATA empty;
    // Assigning from a record without preferences must clear the old text and leave null, not an
    // empty string.
    assigned = empty;
    EXPECT_EQ(nullptr, assigned.project_preferences);
    APP_INIT_DATA empty_copy(empty);
    EXPECT_EQ(nullptr, empty_copy.project_preferences);
}

TEST(RecordsInitData, ClientVersionNewerThan) {
    struct CASE {
        int major, minor, release;
        bool newer_than_7_2_16;
    };
    const CASE cases[] = {
        {7, 2, 16, false}, {7, 2, 17, true},  {7, 3, 0, true},    {8, 0, 0, true},
        {7, 2, 15, false}, {7, 1, 99, false}, {6, 99, 99, false},
    };
    for (const CASE& c : cases) {
        APP_INIT_DATA aid;
        aid.major_version = c.major;
        aid.minor_version = c.minor;
        aid.release = c.release;
        EXPECT_EQ(c.newer_than_7_2_16, aid.client_version_newer_than(7, 2, 16))
            << c.major << "." << c.minor << "." << c.release;
    }
}

}  // namespace

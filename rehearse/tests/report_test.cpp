// The rehearsal's report: JSON that any reader takes, whatever the situation's texts hold, and a
// text table whose columns line up.
#include <gtest/gtest.h>

#include <sstream>

#include "rehearse/report.h"

namespace {

TEST(RehearsalReport, JsonEscapesWhatTheTextsHold) {
    REHEARSAL_RESULT r;
    r.situation = "completion";
    r.outcome = "finished";
    r.exit_status = 0;
    r.cause_words = "a \"quoted\" back\\slash\nnew line\ttab\x01";
    std::string json = json_report({r});
    EXPECT_NE(
        std::string::npos,
        json.find("\"cause_words\": \"a \\\"quoted\\\" back\\\\slash\\u000anew line\\u0009tab\\u0001\""))
        << json;
    EXPECT_EQ("[\n", json.substr(0, 2));
    EXPECT_EQ("}\n]\n", json.substr(json.size() - 4));
}

TEST(RehearsalReport, TextColumnsLineUpAndSkippedRowsSayWhy) {
    REHEARSAL_RESULT done, skipped;
    done.situation = "host_out_of_memory";
    done.outcome = "temporary_exit";
    done.exit_status = 0;
    done.cause = "host_out_of_memory";
    done.cause_words = "the host ran out of memory";
    done.progress = "kept";
    done.seconds = 4.6;
    skipped.situation = "unwritable_slot";
    skipped.skipped = "root writes into any directory";
    std::istringstream table(text_report({done, skipped}));
    std::string header, first, second;
    std::getline(table, header);
    std::getline(table, first);
    std::getline(table, second);
    EXPECT_EQ(header.find("outcome"), first.find("temporary_exit"));
    EXPECT_EQ(header.find("progress"), first.find("kept"));
    EXPECT_EQ(header.find("cause"), first.find("host_out_of_memory ("));
    EXPECT_NE(std::string::npos, first.find(" 5 s "));
    EXPECT_NE(std::string::npos, second.find("skipped: root writes into any directory"));
}

}  // namespace

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "prepared_pair.hpp"
#include "quillmatch_core/errors.hpp"
#include "quillmatch_core/fault.hpp"
#include "reference.hpp"

namespace qc = quillmatch_core;
using quillmatch_test::utf8_of;

// ---- faults -------------------------------------------------------------------------------------

TEST(Fault, KeepsItsMessageAndCutsLongOnesAtACodePoint) {
    EXPECT_STREQ(qc::Fault("bounds check failed").what(), "bounds check failed");
    const std::string long_ascii(600, 'x');
    EXPECT_EQ(qc::Fault(long_ascii).message(), std::string(511, 'x'));
    // 510 ASCII bytes, then a two-byte code point that would straddle the end of the buffer.
    const std::string straddling = std::string(510, 'x') + utf8_of({U'\u00E9'}) + "tail";
    EXPECT_EQ(qc::Fault(straddling).message(), std::string(510, 'x'));
}

TEST(Fault, RaiseReportsAndThrows) {
    testing::internal::CaptureStderr();
    std::string caught;
    try {
        qc::raise_fault("the message of the check");
    } catch (const qc::Fault& fault) {
        caught = fault.what();
    }
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(caught, "the message of the check");
    EXPECT_NE(report.find("\nthe message of the check\n"), std::string::npos) << report;
    EXPECT_NE(report.find("fault_test.cpp:"), std::string::npos) << report;
}

TEST(Fault, EmptyMessageGetsTheGenericOne) {
    testing::internal::CaptureStderr();
    EXPECT_THROW(
        {
            try {
                qc::raise_fault("");
            } catch (const qc::Fault& fault) {
                EXPECT_EQ(fault.message(), qc::generic_fault_message);
                throw;
            }
        },
        qc::Fault);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(qc::generic_fault_message), std::string::npos);
}

TEST(Fault, CheckAndValueOrFault) {
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(qc::check(true, "never"));
    EXPECT_THROW(qc::check(false, "always"), qc::Fault);
    EXPECT_EQ(qc::value_or_fault(std::expected<int, qc::MatchError>(3)), 3);
    try {
        qc::value_or_fault(std::expected<int, qc::MatchError>(std::unexpected(qc::InputTooLong{"str_1", 5, 4})));
        ADD_FAILURE() << "no fault";
    } catch (const qc::Fault& fault) {
        EXPECT_EQ(fault.message(), R"(InputTooLong { which: "str_1", len: 5, limit: 4 })");
    }
    testing::internal::GetCapturedStderr();
}

namespace {

// Two reports in a fresh process, so that the first is the first of the process.
[[noreturn]] void write_two_reports(bool backtraces) {
    if (backtraces) {
        setenv("QUILLMATCH_BACKTRACE", "1", 1);
    } else {
        unsetenv("QUILLMATCH_BACKTRACE");
    }
    qc::write_fault_report("first message", std::source_location::current());
    qc::write_fault_report("second message", std::source_location::current());
    std::_Exit(0);
}

}  // namespace

TEST(FaultReportDeathTest, FirstReportOfTheProcessCarriesTheBacktraceNote) {
    // Empty line, thread line, message; the note after the first report only.
    EXPECT_EXIT(write_two_reports(false), testing::ExitedWithCode(0),
                "^\nthread '<unnamed>' \\([0-9]+\\) faulted at [^\n]*fault_test\\.cpp:[0-9]+:[0-9]+:\n"
                "first message\n"
                "note: set the environment variable QUILLMATCH_BACKTRACE=1 to print a backtrace\n"
                "\nthread '<unnamed>' \\([0-9]+\\) faulted at [^\n]*fault_test\\.cpp:[0-9]+:[0-9]+:\n"
                "second message\n$");
}

TEST(FaultReportDeathTest, BacktraceReplacesTheNoteWhenAskedFor) {
    EXPECT_EXIT(write_two_reports(true), testing::ExitedWithCode(0),
                "^\nthread '<unnamed>' [^\n]*\nfirst message\nbacktrace:\n.*"
                "\nthread '<unnamed>' [^\n]*\nsecond message\nbacktrace:\n");
}

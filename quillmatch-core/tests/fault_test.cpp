/*
 * Exercises the fault type and the report written to standard error when a fault is raised. One
 * shared list of messages drives the tests of the fault, its copies and the report, while the
 * raising tests capture stderr around the throw and look at what was caught, what was written, or
 * both. A report differs when it is the first of its process, so the tests of that difference run
 * in a child process and the others match only parts that hold either way.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "quillmatch_core/fault.hpp"
#include "reference.hpp"

namespace qc = quillmatch_core;
using quillmatch_test::utf8_of;

// ---- faults -------------------------------------------------------------------------------------

// Messages on both sides of the inline buffer's size, with NULs and a code point where the
// buffer used to end: each is kept whole, by the fault and by its copies.
std::vector<std::string> messages_of_every_size() {
    using namespace std::string_literals;
    // The s suffix keeps the bytes after an embedded NUL, which a plain literal would lose on
    // conversion. In the fifth message the two bytes of the code point sit at offsets 510 and 511,
    // so a cut after 511 bytes would split it.
    return {
        "bounds check failed",
        "a\0b"s,
        std::string(255, 'x'),
        std::string(256, 'x'),
        std::string(510, 'x') + utf8_of({U'\u00E9'}) + "tail",
        std::string(100'000, 'y') + "\0end"s,
    };
}

TEST(Fault, KeepsItsMessageWhole) {
    for (const std::string& message : messages_of_every_size()) {
        const qc::Fault fault(message);
        EXPECT_EQ(fault.message(), message);
        // what() is a C string: it ends at the first NUL.
        EXPECT_EQ(std::string_view(fault.what()), std::string_view(message.c_str()));
    }
}

TEST(Fault, CopiesKeepTheMessageAfterTheOriginalIsGone) {
    const std::vector<std::string> messages = messages_of_every_size();
    // Every ordered pair is tried, so assignment replaces a short message with a long one, a long
    // one with a short one, and one with its equal.
    for (std::size_t first = 0; first < messages.size(); ++first) {
        for (std::size_t second = 0; second < messages.size(); ++second) {
            auto original = std::make_unique<qc::Fault>(messages[first]);
            qc::Fault copy(*original);
            qc::Fault assigned(messages[second]);
            assigned = *original;
            // Destroying the source first means a copy that merely pointed into it would now read
            // freed memory.
            original.reset();
            EXPECT_EQ(copy.message(), messages[first]);
            EXPECT_EQ(assigned.message(), messages[first]);
            // Self-assignment through a second name: releasing the old message before copying
            // would lose it here.
            const qc::Fault& same = assigned;
            assigned = same;
            EXPECT_EQ(assigned.message(), messages[first]);
        }
    }
}

TEST(Fault, ReportCarriesTheWholeMessage) {
    for (const std::string& message : messages_of_every_size()) {
        testing::internal::CaptureStderr();
        qc::write_fault_report(message, std::source_location::current());
        const std::string report = testing::internal::GetCapturedStderr();
        // The colons inside the source location are followed by digits, so the first colon before
        // a newline ends the header.
        const std::size_t header_end = report.find(":\n");
        ASSERT_NE(header_end, std::string::npos) << report;
        const std::string_view after_header = std::string_view(report).substr(header_end + 2);
        // Only the message and its newline are compared, because a note or backtrace may follow.
        EXPECT_EQ(after_header.substr(0, message.size() + 1), message + "\n");
    }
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
    // Finding this file's name shows that the location reported is the caller's, not that of
    // raise_fault.
    EXPECT_NE(report.find("fault_test.cpp:"), std::string::npos) << report;
}

TEST(Fault, EmptyMessageGetsTheGenericOne) {
    testing::internal::CaptureStderr();
    // The inner handler inspects the fault and rethrows it, so EXPECT_THROW still sees it and
    // fails if nothing was thrown.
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

TEST(Fault, Check) {
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(qc::check(true, "never"));
    EXPECT_THROW(qc::check(false, "always"), qc::Fault);
    // Ends the capture, as GoogleTest allows only one at a time, and drops the report of the
    // failed check.
    testing::internal::GetCapturedStderr();
}

namespace {

// Two reports in a fresh process, so that the first is the first of the process.
[[noreturn]] void write_two_reports(bool backtraces) {
    // The child inherits the environment of the test run, so the variable is removed explicitly
    // when no backtrace is wanted.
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

// Keep the DeathTest ending of the suite name: GoogleTest runs such suites before the others, and
// a forked child would otherwise inherit a process that has already written its first report.
TEST(FaultReportDeathTest, FirstReportOfTheProcessCarriesTheBacktraceNote) {
    // Empty line, thread line, message; the note after the first report only.
    EXPECT_EXIT(write_two_reports(false), testing::ExitedWithCode(0),
                "^\nthread '<unnamed>' \\([0-9]+\\) faulted at [^\n]*fault_test\\.cpp:[0-9]+:[0-9]+:\n"
                "first message\n"
                "note: set the environment variable QUILLMATCH_BACKTRACE=1 to print a backtrace\n"
                "\nthread '<unnamed>' \\([0-9]+\\) faulted at [^\n]*fault_test\\.cpp:[0-9]+:[0-9]+:\n"
                "second message\n$");
}

// Frames vary between builds, so the pattern skips over the first trace and stays open after the
// second heading.
TEST(FaultReportDeathTest, BacktraceReplacesTheNoteWhenAskedFor) {
    EXPECT_EXIT(write_two_reports(true), testing::ExitedWithCode(0),
                "^\nthread '<unnamed>' [^\n]*\nfirst message\nbacktrace:\n.*"
                "\nthread '<unnamed>' [^\n]*\nsecond message\nbacktrace:\n");
}

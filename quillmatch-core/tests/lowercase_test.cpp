/*
 * Tests to_lowercase against Unicode data files on the machine, against fixed tables, and against
 * its own results on single code points. split_fields and parse_code_points feed read_case_data,
 * which builds the expected mapping without using the compiled table. The exhaustive test runs
 * only when those files exist and match the compiled Unicode version. Capital sigma depends on its
 * neighbours, so it has a context table of its own and stays out of the concatenation test.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "text/lowercase.hpp"
#include "text/utf8.hpp"
#include "reference.hpp"

namespace qc = quillmatch_core;
using quillmatch_test::encode_utf8;
using quillmatch_test::RandomTexts;
using quillmatch_test::to_std;
using quillmatch_test::utf8_of;

namespace {

// Must end in a slash, since the file names are appended directly.
constexpr const char* ucd_directory = "/usr/share/unicode/";

// ---- an independent reading of the case data ---------------------------------------------------

std::vector<std::string> split_fields(const std::string& line) {
    std::vector<std::string> fields;
    // Without a '#', find returns npos and substr keeps the whole line.
    std::string data = line.substr(0, line.find('#'));
    std::stringstream stream(data);
    // getline yields no field after a final ';', so a line that ends in an empty field comes out
    // one field shorter. Callers therefore check the size before they index.
    for (std::string field; std::getline(stream, field, ';');) {
        const auto first = field.find_first_not_of(' ');
        const auto last = field.find_last_not_of(' ');
        // A field of spaces alone becomes empty, so callers can test for a missing value with
        // empty().
        fields.push_back(first == std::string::npos ? "" : field.substr(first, last - first + 1));
    }
    return fields;
}

// Reads space-separated hexadecimal numbers, so "0069 0307" gives two code points. An empty field
// gives an empty vector, and text that is not hexadecimal makes stoul throw.
std::vector<char32_t> parse_code_points(const std::string& field) {
    std::vector<char32_t> code_points;
    std::stringstream stream(field);
    for (std::string item; stream >> item;) code_points.push_back(static_cast<char32_t>(std::stoul(item, nullptr, 16)));
    return code_points;
}

// A code point absent from lower maps to itself; the lookup in the exhaustive test supplies that
// default.
struct CaseData {
    std::string version;  // from SpecialCasing.txt's first line
    std::map<char32_t, std::vector<char32_t>> lower;  // only code points that change or expand
};

// The full default lower-case mapping: UnicodeData.txt's simple mapping, replaced by the
// entries of SpecialCasing.txt that carry no condition.
std::optional<CaseData> read_case_data() {
    std::ifstream unicode_data(std::string(ucd_directory) + "UnicodeData.txt");
    std::ifstream special_casing(std::string(ucd_directory) + "SpecialCasing.txt");
    // One missing file is enough to give up, because the simple mapping alone would be wrong for
    // letters that expand.
    if (!unicode_data || !special_casing) return std::nullopt;

    CaseData data;
    for (std::string line; std::getline(unicode_data, line);) {
        const auto fields = split_fields(line);
        // Field 13, counted from 0, is the simple lower-case mapping. It is empty for code points
        // without one, and these stay out of the map.
        if (fields.size() > 13 && !fields[13].empty()) {
            data.lower[parse_code_points(fields[0])[0]] = parse_code_points(fields[13]);
        }
    }
    std::string header;
    // The first line has to be taken before the loop below consumes the rows. The version is the
    // text between the first '-' and ".txt"; if either mark is absent it stays empty.
    std::getline(special_casing, header);
    const auto dash = header.find('-');
    const auto suffix = header.find(".txt");
    if (dash != std::string::npos && suffix != std::string::npos) data.version = header.substr(dash + 1, suffix - dash - 1);
    for (std::string line; std::getline(special_casing, line);) {
        const auto fields = split_fields(line);
        // Skips comment and blank lines, which have too few fields, and rows whose fifth field
        // names a condition such as a language or Final_Sigma. An unconditional row can still have
        // a fifth field, empty after trimming, because a space stands between its last ';' and the
        // '#'.
        if (fields.size() < 4 || (fields.size() > 4 && !fields[4].empty())) continue;
        // Overwrites the simple mapping, so this pass must come second: U+0130 changes from 0069
        // alone to 0069 0307.
        data.lower[parse_code_points(fields[0])[0]] = parse_code_points(fields[1]);
    }
    return data;
}

bool is_surrogate(char32_t code_point) { return code_point >= 0xD800 && code_point <= 0xDFFF; }

}  // namespace

TEST(Lowercase, EveryCodePointMapsAsTheCaseDataSays) {
    const auto data = read_case_data();
    if (!data) GTEST_SKIP() << "no Unicode data files in " << ucd_directory;
    // Case mappings can differ between Unicode versions, so a mismatch here would say nothing
    // about the code under test.
    if (data->version != qc::lowercase_unicode_version) {
        GTEST_SKIP() << "case data files are Unicode " << data->version << ", the compiled table "
                     << qc::lowercase_unicode_version;
    }
    std::size_t mismatches = 0;
    for (char32_t code_point = 0; code_point <= 0x10FFFF; ++code_point) {
        // Surrogates are not scalar values and have no valid UTF-8 encoding.
        if (is_surrogate(code_point)) continue;
        std::vector<char32_t> expected{code_point};
        if (const auto found = data->lower.find(code_point); found != data->lower.end()) expected = found->second;
        // A capital sigma alone has no cased letter before it: small sigma.
        if (code_point == 0x03A3) expected = {0x03C3};
        const std::string input = to_std(encode_utf8(std::vector<char32_t>{code_point}));
        const std::string actual = to_std(qc::to_lowercase(input));
        if (actual != to_std(encode_utf8(expected))) {
            ADD_FAILURE() << "U+" << std::hex << std::uppercase << static_cast<std::uint32_t>(code_point);
            // Stops after 20 failures, so that a broken table does not flood the log with one
            // message per code point.
            if (++mismatches == 20) break;
        }
    }
}

TEST(Lowercase, VersionNamesTheCompiledTable) {
    // "major.minor.update", all digits.
    const std::string version(qc::lowercase_unicode_version);
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
    EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << version;
    // stoi stops at the first '.', so only the major number is compared.
    EXPECT_GE(std::stoi(version), 15) << version;
}

TEST(Lowercase, KnownMappings) {
    // Several rows change the UTF-8 length, so output cannot be sized or written by input
    // position: U+023A grows from two bytes to three, while U+212A shrinks from three to one.
    const struct {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"empty", "", ""},
        {"ascii", "Hello, World! 123", "hello, world! 123"},
        {"latin1", utf8_of({U'\u00C0', U'\u00C9', U'\u00DE', U'\u00DF', U'\u00FF'}),
         utf8_of({U'\u00E0', U'\u00E9', U'\u00FE', U'\u00DF', U'\u00FF'})},
        {"dotted capital I expands", utf8_of({U'A', U'\u0130', U'B'}), utf8_of({U'a', U'i', U'\u0307', U'b'})},
        {"two bytes become three", utf8_of({U'\u023A'}), utf8_of({U'\u2C65'})},
        {"three bytes become two", utf8_of({U'\u1E9E'}), utf8_of({U'\u00DF'})},
        {"kelvin sign becomes ascii", utf8_of({U'\u212A'}), "k"},
        {"titlecase digraph", utf8_of({U'\u01C5'}), utf8_of({U'\u01C6'})},
        {"deseret", utf8_of({U'\U00010400'}), utf8_of({U'\U00010428'})},
        {"adlam", utf8_of({U'\U0001E900'}), utf8_of({U'\U0001E922'})},
        {"no language rules for I", "I", "i"},
        {"uncased stays", utf8_of({U'\u4E00', U'\U0001F600', U'\u05D0'}), utf8_of({U'\u4E00', U'\U0001F600', U'\u05D0'})},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(to_std(qc::to_lowercase(row.input)), row.expected) << row.name;
    }
}

TEST(Lowercase, FinalSigmaContexts) {
    // Capital sigma becomes the final form when a cased letter stands before it and none after it,
    // looking past case-ignorable code points both ways. In A S S the first sigma has a cased
    // letter after it and becomes U+03C3; the second has one before it only and becomes U+03C2.
    constexpr char32_t S = U'\u03A3', s = U'\u03C3', f = U'\u03C2';
    constexpr char32_t A = U'\u0391', a = U'\u03B1', O = U'\u039F', o = U'\u03BF', D = U'\u0394', d = U'\u03B4';
    // U+0301 and the apostrophe are case-ignorable only; U+02B0 (modifier small h) is both
    // cased and case-ignorable and is looked past like any case-ignorable code point.
    const struct {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"end of a word", utf8_of({O, D, O, S}), utf8_of({o, d, o, f})},
        {"standing alone", utf8_of({S}), utf8_of({s})},
        {"start of a word", utf8_of({S, A}), utf8_of({s, a})},
        {"inside a word", utf8_of({A, S, A}), utf8_of({a, s, a})},
        {"before a space", utf8_of({A, S, U' ', A}), utf8_of({a, f, U' ', a})},
        {"before a digit", utf8_of({A, S, U'1'}), utf8_of({a, f, U'1'})},
        {"after a digit only", utf8_of({U'1', S}), utf8_of({U'1', s})},
        {"after a latin letter", utf8_of({U'x', S}), utf8_of({U'x', f})},
        {"after an ignorable after a letter", utf8_of({A, U'\'', S}), utf8_of({a, U'\'', f})},
        {"after ignorables only", utf8_of({U'\'', U'\u0301', S}), utf8_of({U'\'', U'\u0301', s})},
        {"before an ignorable at the end", utf8_of({A, S, U'\u0301'}), utf8_of({a, f, U'\u0301'})},
        {"ignorable then a letter follows", utf8_of({A, S, U'\'', A}), utf8_of({a, s, U'\'', a})},
        {"two sigmas", utf8_of({A, S, S}), utf8_of({a, s, f})},
        {"sigmas only", utf8_of({S, S}), utf8_of({s, f})},
        {"after an expanding letter", utf8_of({U'\u0130', S}), utf8_of({U'i', U'\u0307', f})},
        {"before an emoji", utf8_of({A, S, U'\U0001F600'}), utf8_of({a, f, U'\U0001F600'})},
        {"after a four-byte cased letter", utf8_of({U'\U00010400', S}), utf8_of({U'\U00010428', f})},
        {"cased ignorable before, nothing else", utf8_of({U'\u02B0', S}), utf8_of({U'\u02B0', s})},
        {"cased ignorable after", utf8_of({A, S, U'\u02B0'}), utf8_of({a, f, U'\u02B0'})},
        {"small sigma untouched", utf8_of({A, s}), utf8_of({a, s})},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(to_std(qc::to_lowercase(row.input)), row.expected) << row.name;
    }
}

// Lower-casing a text is lower-casing its code points one by one (sigma left out, since its
// result depends on its neighbours), whatever mixture of lengths and scripts the text has.
TEST(Lowercase, TextIsTheConcatenationOfItsCodePoints) {
    RandomTexts random(20240611);
    // Covers UTF-8 lengths from one to four bytes, with letters that expand, grow or shrink beside
    // uncased ones. Do not add U+03A3: lower-cased alone it gives U+03C3, but at the end of a word
    // U+03C2.
    const char32_t symbols[] = {U'A',       U'z',       U' ',         U'\u00C4',     U'\u00DF', U'\u0130',
                                U'\u023A',  U'\u0399',  U'\u0301',    U'\u1E9E',     U'\u212A', U'\u2C2F',
                                U'\u4E00',  U'\uA7AE',  U'\U00010400', U'\U0001E900', U'\U0001F600'};
    for (int round = 0; round < 300; ++round) {
        const qc::String text = random.text(random.below(40), symbols);
        std::string expected;
        // Each code point is lower-cased as a text of its own, so a result that depends on
        // neighbours or on position in the text shows up as a mismatch. For A followed by U+0130
        // the pieces are a, then i with U+0307.
        for (const char32_t code_point : qc::collect_code_points(text)) {
            expected += to_std(qc::to_lowercase(to_std(encode_utf8(std::vector<char32_t>{code_point}))));
        }
        EXPECT_EQ(to_std(qc::to_lowercase(text)), expected);
    }
}

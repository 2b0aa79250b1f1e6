// SPDX-License-Identifier: GPL-2.0-or-later
// filterset.cpp - the ".fs" reader and writer.
//
// The reader takes the file line by line (LF or CR LF), each line whole:
// a filter of up to kFilterTextMax bytes reads back as it was written (an
// earlier reader cut lines into pieces of 255 characters, so a long filter
// became two broken lines). A double quote inside the filter is written
// doubled, as CSV does; a file without quotes in its filters reads and
// writes as before. What the reader leaves out or takes for its default is
// said, line by line, in the report.
#include "filterset/filterset.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "platform/platform.h"
#include "platform/text.h"
#include "platform/debuglog.h"

namespace {

constexpr size_t kFileMax = 1 << 20;  // a filter set is a few lines; a larger file is none

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

const char* SkipBlanks(const char* p) {
    while (IsBlank(*p)) ++p;
    return p;
}

// Adds one finding to the report ("line 3: ..."), cut with "..." when the
// text is full.
void Note(FilterSetReport* report, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Note(FilterSetReport* report, const char* format, ...) {
    if (!report) return;
    ++report->problems;
    char one[512];
    va_list args;
    va_start(args, format);
    vsnprintf(one, sizeof one, format, args);
    va_end(args);
    size_t have = strlen(report->text);
    if (have >= sizeof report->text - 5) return;
    std::string add = std::string(have ? "; " : "") + one;
    if (have + add.size() >= sizeof report->text - 4) {
        add = add.substr(0, sizeof report->text - 4 - have) + "...";
    }
    TextAppend(report->text, sizeof report->text, add.c_str());
}

// The field's first word (up to a comma, '#', blank or the end), for a
// finding.
std::string WordOf(const char* p) {
    size_t n = strcspn(p, ",# \t\r\n");
    return std::string(p, n > 40 ? 40 : n);
}

// The field after the first comma from p, or nullptr when there is no comma
// or a '#' comes first (the record ends there).
const char* NextField(const char* p) {
    const char* comma = strchr(p, ',');
    const char* hash = strchr(p, '#');
    if (!comma || (hash && hash < comma)) return nullptr;
    return comma + 1;
}

// The unit whose keyword begins the field, compared without case over the
// keyword's own length; 1 ("bps") when none does.
int32_t UnitOfField(const char* p) {
    if (strncasecmp(p, "byte", 4) == 0) return UnitByte;
    if (strncasecmp(p, "bps", 3) == 0) return UnitBps;
    if (strncasecmp(p, "packet", 6) == 0) return UnitPacket;
    if (strncasecmp(p, "pps", 3) == 0) return UnitPps;
    return UnitBps;
}

// A calculation "avg(FIELD)" at p (the keyword without case, the field up
// to ')', ',' or the end, blanks trimmed) into e. Returns 1 when p holds one.
int CalcOfField(const char* p, FilterEntry* e) {
    for (int calc = CalcSum; calc <= CalcCount; ++calc) {
        const char* word = FilterCalcKeyword(calc);
        size_t n = strlen(word);
        if (strncasecmp(p, word, n) != 0) continue;
        const char* open = SkipBlanks(p + n);
        if (*open != '(') continue;
        open = SkipBlanks(open + 1);
        size_t len = strcspn(open, "),#\r\n");
        // cut to what the entry holds first, then trimmed, so that what is
        // written reads back the same
        if (len > sizeof e->calcField - 1) len = sizeof e->calcField - 1;
        while (len > 0 && IsBlank(open[len - 1])) --len;
        memcpy(e->calcField, open, len);
        e->calcField[len] = '\0';
        e->calc = calc;
        return 1;
    }
    return 0;
}

// The style whose keyword begins the field; the line when none does.
int32_t StyleOfField(const char* p) {
    for (int style = StyleImpulse; style <= StyleStacked; ++style) {
        const char* word = FilterStyleKeyword(style);
        if (strncasecmp(p, word, strlen(word)) == 0) return style;
    }
    return StyleLine;
}

// Hexadecimal digits after "0x" up to the first other character, as an
// unsigned 32-bit number that saturates at 0xFFFFFFFF.
uint32_t ParseHexColor(const char* p) {
    uint64_t v = 0;
    for (;; ++p) {
        int d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
        else
            break;
        v = v * 16 + static_cast<uint64_t>(d);
        if (v > 0xffffffffULL) {
            v = 0xffffffffULL;
            while (isxdigit(static_cast<unsigned char>(*p))) ++p;
            break;
        }
    }
    return static_cast<uint32_t>(v);
}

// The unit whose keyword begins the field, or -1 when none does (a
// calculation is checked apart).
int32_t KnownUnitOfField(const char* p) {
    for (int32_t unit : {UnitByte, UnitBps, UnitPacket, UnitPps}) {
        const char* word = FilterUnitKeyword(unit);
        if (strncasecmp(p, word, strlen(word)) == 0) return unit;
    }
    return -1;
}

// The end of a field's value: a comma, '#' or the end of the line.
bool FieldEnds(const char* p) { return *p == ',' || *p == '#' || *p == '\0'; }

// Parses one line into e (already holding the default entry of its
// position). Returns 1 when the line gave an entry, 0 when it is skipped:
// a comment or blank line silently, anything else with its reason in the
// report. Values that are not one (a unit, a scale, a colour, a style)
// take their default and are reported. Every entry and skip is logged with
// the line's number.
int ParseLine(const char* line, int lineNo, FilterEntry* e, FilterSetReport* report) {
    const char* p = SkipBlanks(line);
    if (*p == '\0' || *p == '#') {  // blank line or comment
        DEBUG_LOG("info,%d,skip", lineNo);
        return 0;
    }
    if (*p != '"') {
        Note(report, "line %d is not a filter (it does not begin with a quoted text)", lineNo);
        DEBUG_LOG("info,%d,skip", lineNo);
        return 0;
    }
    // The quoted text; a doubled quote is one quote of the filter.
    std::string text;
    const char* q = p + 1;
    for (;; ++q) {
        if (*q == '\0') {
            Note(report, "line %d: the filter's closing quote is missing", lineNo);
            DEBUG_LOG("info,%d,skip", lineNo);
            return 0;
        }
        if (*q == '"') {
            if (q[1] != '"') break;
            ++q;
        }
        text.push_back(*q);
    }
    const char* close = q;
    if (text.size() > static_cast<size_t>(kFilterTextMax)) {
        Note(report, "line %d: the filter is longer than %d characters", lineNo, kFilterTextMax);
        DEBUG_LOG("info,%d,skip", lineNo);
        return 0;
    }
    for (unsigned char c : text) {
        if (c < 0x20 && c != '\t') {
            Note(report, "line %d: the filter holds control characters", lineNo);
            DEBUG_LOG("info,%d,skip", lineNo);
            return 0;
        }
    }
    TextCopy(e->filterText, sizeof e->filterText, text.c_str());

    // Unit: searched from just after the closing quote.
    const char* unitField = NextField(close + 1);
    if (!unitField) {
        e->unit = UnitBps;
        e->autoScale = 1;
        e->scale = 0;
        e->autoColor = 1;
        DEBUG_LOG("info,%d,\"%s\",bps,auto,auto", lineNo, e->filterText);
        return 1;
    }
    unitField = SkipBlanks(unitField);
    e->unit = UnitOfField(unitField);
    const int isCalc = CalcOfField(unitField, e);
    if (!isCalc && KnownUnitOfField(unitField) < 0 && !FieldEnds(unitField)) {
        Note(report, "line %d: \"%s\" is not a unit; bps is used", lineNo, WordOf(unitField).c_str());
    }
    const char* unitText = FilterUnitKeyword(e->unit);

    // Scale: searched from the beginning of the unit field.
    const char* scaleField = NextField(unitField);
    if (!scaleField) {
        e->autoScale = 1;
        e->scale = 0;
        e->autoColor = 1;
        DEBUG_LOG("info,%d,\"%s\",%s,auto,auto", lineNo, e->filterText, unitText);
        return 1;
    }
    scaleField = SkipBlanks(scaleField);
    e->autoScale = 1;
    e->scale = 0;
    if (!FieldEnds(scaleField) && strncasecmp(scaleField, "auto", 4) != 0) {
        char* end = nullptr;
        errno = 0;
        long long v = strtoll(scaleField, &end, 10);
        const bool whole = end != scaleField && errno == 0 && FieldEnds(SkipBlanks(end));
        if (whole && v > 0) {
            e->autoScale = 0;
            e->scale = static_cast<int64_t>(v);
        } else if (!(whole && v == 0)) {  // "0" is the automatic scale, as it always was
            Note(report, "line %d: the scale \"%s\" is not a whole number above 0; the scale is automatic", lineNo,
                 WordOf(scaleField).c_str());
        }
    }
    char scaleText[32];
    snprintf(scaleText, sizeof scaleText, "%" PRId64, e->scale);

    // Colour: searched from the beginning of the scale field.
    const char* colorField = NextField(scaleField);
    if (!colorField) {
        e->autoColor = 1;
        if (e->autoScale) {
            DEBUG_LOG("info,%d,\"%s\",%s,auto,auto", lineNo, e->filterText, unitText);
        } else {
            DEBUG_LOG("info,%d,\"%s\",%s,%s,auto", lineNo, e->filterText, unitText, scaleText);
        }
        return 1;
    }
    colorField = SkipBlanks(colorField);
    const char* styleField = NextField(colorField);
    if (styleField) {
        styleField = SkipBlanks(styleField);
        e->style = StyleOfField(styleField);
        if (e->style == StyleLine && !FieldEnds(styleField) && strncasecmp(styleField, "line", 4) != 0) {
            Note(report, "line %d: \"%s\" is not a style; the line is used", lineNo, WordOf(styleField).c_str());
        }
        // then the marks of the trace: "p95" for the percentile line
        const char* markField = NextField(styleField);
        if (markField) {
            markField = SkipBlanks(markField);
            if (strncasecmp(markField, "p95", 3) == 0 && FieldEnds(SkipBlanks(markField + 3))) {
                e->percentile = 95;
            } else if (!FieldEnds(markField)) {
                Note(report, "line %d: \"%s\" is not a mark of the trace; it is left out", lineNo,
                     WordOf(markField).c_str());
            }
        }
    }
    e->autoColor = 1;  // the colour of the position stays unless one is given
    if (colorField[0] == '0' && colorField[1] == 'x') {
        const char* digits = colorField + 2;
        size_t n = strspn(digits, "0123456789abcdefABCDEF");
        if (n > 0 && FieldEnds(SkipBlanks(digits + n))) {  // low 24 bits; too many digits saturate
            e->autoColor = 0;
            e->color = ParseHexColor(digits) & 0xffffffu;
        }
    }
    if (e->autoColor && !FieldEnds(colorField) && strncasecmp(colorField, "auto", 4) != 0) {
        Note(report, "line %d: the colour \"%s\" is not 0xRRGGBB; the colour of its place is used", lineNo,
             WordOf(colorField).c_str());
    }
    if (e->autoColor) {
        DEBUG_LOG("info,%d,\"%s\",%s,%s,auto", lineNo, e->filterText, unitText, scaleText);
    } else {
        char colorText[16];
        ColorToText(e->color, colorText);
        DEBUG_LOG("info,%d,\"%s\",%s,%s,%s", lineNo, e->filterText, unitText, scaleText, colorText);
    }
    return 1;
}

}  // namespace

int FilterSetLoad(const char* path, FilterEntry* entries, int max, FilterSetReport* report) {
    if (report) *report = FilterSetReport{};
    if (!path || !entries) return 0;
    FILE* file = fopen(path, "re");
    if (!file) {
        if (report) report->unusable = 1;
        Note(report, "it cannot be opened (%s)", strerror(errno));
        return 0;
    }
    DEBUG_LOG("info,%s", path);
    std::string content;
    char chunk[8192];
    size_t got;
    while (content.size() <= kFileMax && (got = fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, got);
    fclose(file);
    if (content.size() > kFileMax) {
        if (report) report->unusable = 1;
        Note(report, "it is larger than %zu bytes, which no filter set is", kFileMax);
        return 0;
    }

    int n = 0, lineNo = 0, meaningful = 0, firstPast = 0;
    for (size_t at = 0; at < content.size();) {
        size_t end = content.find('\n', at);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ++lineNo;
        if (line.find('\0') != std::string::npos) {
            ++meaningful;
            if (n < max) {
                Note(report, "line %d holds NUL bytes, which no text file does", lineNo);
                DEBUG_LOG("info,%d,skip", lineNo);
            }
            continue;
        }
        const char* p = SkipBlanks(line.c_str());
        if (*p && *p != '#') ++meaningful;
        if (n >= max) {
            if (*p == '"' && !firstPast) firstPast = lineNo;
            continue;
        }
        if (ParseLine(line.c_str(), lineNo, &entries[n], report)) ++n;
    }
    if (firstPast) Note(report, "a set holds %d filters: those from line %d on are left out", max, firstPast);
    // Something in it, and not one filter: not a filter set at all.
    if (report && n == 0 && meaningful > 0) report->unusable = 1;
    return n;
}

int FilterSetLoadFilterSet(const char* path, FilterEntry* entries, int max) {
    return FilterSetLoad(path, entries, max, nullptr);
}

int FilterSetSaveFilterSet(const char* path, const FilterEntry* entries, int count) {
    if (!path || (count > 0 && !entries)) return 0;
    std::string text;
    for (int i = 0; i < count; ++i) {
        const FilterEntry& e = entries[i];
        char scale[32] = "";
        char color[16] = "";
        if (!e.autoScale) snprintf(scale, sizeof scale, "%" PRId64, e.scale);
        if (!e.autoColor) ColorToText(e.color, color);
        char unit[sizeof e.calcField + 16];
        if (e.calc != CalcNone) {
            snprintf(unit, sizeof unit, "%s(%.*s)", FilterCalcKeyword(e.calc), static_cast<int>(sizeof e.calcField - 1),
                     e.calcField);
        } else {
            snprintf(unit, sizeof unit, "%s", FilterUnitKeyword(e.unit));
        }
        char style[24] = "";
        // an earlier lumo reads the style's keyword and leaves the mark after it
        if (e.style != StyleLine || e.percentile) snprintf(style, sizeof style, ",%s", FilterStyleKeyword(e.style));
        if (e.percentile) TextAppend(style, sizeof style, ",p95");
        // A quote of the filter is written doubled, as the reader takes it.
        std::string quoted;
        for (const char* c = e.filterText; *c; ++c) {
            if (*c == '"') quoted += '"';
            quoted += *c;
        }
        char fields[sizeof unit + 96];
        snprintf(fields, sizeof fields, ",%s,%s,%s%s\r\n", unit, scale, color, style);
        const std::string line = "\"" + quoted + "\"" + fields;
        text += line;
    }
    // Replacing the file whole keeps the old set when the new one cannot be
    // written in full (a full disk at exit would otherwise empty it).
    return FileWriteAtomic(path, text.data(), text.size(), nullptr);
}

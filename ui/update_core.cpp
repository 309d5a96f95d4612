/*
 * Checks and quotes text bound for the updater's command line, and turns the bytes that come back
 * into a check state. Feed gathers pieces cut at any point into one line buffer, and each finished
 * line may fill a field of the shared result. Finish has to follow the last piece, or a final line
 * without '\n' is lost; only then is the result ready for UpdateStateOf. FrontEndHeld is separate
 * and keeps its memory in the caller's clock.
 */
#include "ui/update_core.h"

#include <cstring>

namespace {

bool IsVersionCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '+';
}

// The value after `key` at the start of a line, into `out` (at most size - 1 bytes and a NUL).
// Returns how many bytes were kept.
size_t KeepValue(const char* line, size_t length, const char* key, char* out, size_t size)
{
    const size_t k = strlen(key);
    // Needs a line that Starts has already matched: with length below k this unsigned subtraction
    // would wrap.
    size_t n = length - k;
    if (n > size - 1) n = size - 1;
    memcpy(out, line + k, n);
    out[n] = '\0';
    return n;
}

bool Starts(const char* line, size_t length, const char* key)
{
    const size_t k = strlen(key);
    return length >= k && memcmp(line, key, k) == 0;
}

}  // namespace

bool IsVersionText(const char* text)
{
    if (!text || !text[0]) return false;
    for (const char* p = text; *p; ++p)
        if (!IsVersionCharacter(*p)) return false;
    return true;
}

bool AppendQuotedArgument(char* out, size_t size, const char* argument)
{
    if (!out || size == 0 || !argument) return false;
    size_t n = strlen(out);
    const size_t start = n;
    auto put = [&](char c) {
        // Holds back one byte for the NUL: with size 4, the last character goes to index 2.
        if (n + 1 >= size) return false;
        out[n++] = c;
        return true;
    };
    bool ok = (start == 0 || put(' ')) && put('"');
    for (const char* p = argument; ok && *p;) {
        size_t slashes = 0;
        while (p[slashes] == '\\') ++slashes;
        // One backslash before a quote becomes three and then the quote; one at the argument's end
        // becomes two, so the closing quote still closes.
        const char next = p[slashes];
        // Backslashes are literal unless a quote follows them, or the closing quote does.
        const size_t emit = next == '"' ? 2 * slashes + 1 : next == '\0' ? 2 * slashes : slashes;
        for (size_t i = 0; ok && i < emit; ++i) ok = put('\\');
        p += slashes;
        if (ok && next) ok = put(next), ++p;
    }
    ok = ok && put('"');
    // On failure the NUL goes back to the old end, which cuts off whatever was partly appended.
    out[ok ? n : start] = '\0';
    return ok;
}

void UpdateResultReader::Feed(const char* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (c == '\n') {
            EndLine();
            continue;
        }
        if (length_ < kResultLineMax) line_[length_++] = c;
        else cut_ = true;
    }
}

void UpdateResultReader::Finish()
{
    if (length_ > 0 || cut_) EndLine();
}

void UpdateResultReader::EndLine()
{
    size_t length = length_;
    // A line cut at 511 characters keeps what it has; otherwise its line end goes.
    if (!cut_)
        while (length > 0 && (line_[length - 1] == '\r' || line_[length - 1] == '\n')) --length;
    length_ = 0;
    cut_ = false;
    UpdateResult& r = result_;
    // A repeated key overwrites the earlier value, so the last such line counts.
    if (Starts(line_, length, "status=")) {
        r.statusLength = KeepValue(line_, length, "status=", r.status, sizeof r.status);
        r.hasStatus = true;
    } else if (Starts(line_, length, "version=")) {
        KeepValue(line_, length, "version=", r.version, sizeof r.version);
    } else if (Starts(line_, length, "notes=")) {
        KeepValue(line_, length, "notes=", r.notes, sizeof r.notes);
    }
}

int UpdateStateOf(const UpdateResult& r)
{
    // Lengths are compared first, so "newer" with a trailing blank (6 bytes against 5) does not
    // match.
    auto is = [&r](const char* word) { return r.statusLength == strlen(word) && !memcmp(r.status, word, r.statusLength); };
    if (!r.hasStatus) return kUpdateFailed;
    if (is("newer")) return kUpdateNewer;
    if (is("current")) return kUpdateCurrent;
    return kUpdateFailed;
}

bool FrontEndHeld(FrontEndClock& clock, int32_t state, uint64_t now)
{
    if (state != kFrontEndState) {
        clock.seen = false;
        return false;
    }
    if (!clock.seen) {
        clock.seen = true;
        clock.since = now;
    }
    // The call that starts the clock gets 0 here; with since at 1000, the answer turns true at
    // 2500.
    return now - clock.since >= kFrontEndHoldMs;
}

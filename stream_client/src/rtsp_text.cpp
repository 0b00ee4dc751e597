/*
 * Turns the text of RTSP and HTTP replies into status codes, header values, tracks, session,
 * transport and login challenge, and builds the text of the requests that go out. The functions
 * keep no state between calls: parsers read a view of the reply and copy what they find into
 * strings and structs of the caller, who also owns the Digest nonce count. What one reply yields
 * feeds the next request: a track's control goes through TrackUrl into SetupRequest, the session
 * id into PlayRequest and SessionRequest, a challenge through AuthorizationLine into the authLine
 * argument. Header and transport lines handed to the request builders must be empty or end in CR
 * LF, because they are pasted in as they are.
 */
#include "rtsp_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "text_util.h"

namespace streampull {

namespace {

// Bounds on what a server's reply can make this code store: a longer encoding name is cut, larger
// parameter sets or configuration are dropped whole, and SDP values past the 32nd of a kind are
// not collected.
constexpr std::size_t kMaxEncodingName = 39;
constexpr std::size_t kMaxParameterSetBytes = 4096;
constexpr std::size_t kMaxSdpValues = 32;
// RTP clocks run at most at a few hundred kHz; a larger rate is no rate.
constexpr int kMaxClockRateHz = 1000000;

// The line excludes its CR/LF. The start must not lie past the end of text, or substr throws; a
// start equal to the size gives an empty line.
std::string_view LineAt(std::string_view text, std::size_t start) {
    const std::size_t end = text.find_first_of("\r\n", start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// Offset just past the end of the line that starts at 'start' (its CR/LF excluded).
long LineEnd(std::string_view text, std::size_t start) {
    const std::size_t end = text.find_first_of("\r\n", start);
    return long(end == std::string_view::npos ? text.size() : end);
}

// Reads a decimal number at the start of text (after blanks); false when none.
bool ReadInt(std::string_view text, int* value) {
    // Text after the digits is ignored, so "96 H264/90000" reads as 96. On failure *value keeps
    // what it held, and callers rely on that by presetting their default.
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    // One sign at most is taken, and a digit must follow it directly: "-5" reads as -5, while "-
    // 5" and "--5" fail.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    long v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        v = v * 10 + (text[i] - '0');
        // A number above 1000000000 fails the whole read instead of being clamped, which keeps the
        // later cast to int within range.
        if (v > 1000000000) return false;
        ++i;
    }
    *value = int(negative ? -v : v);
    return true;
}

// One "a=" value of the SDP. The text is a view into the reply and is valid only as long as the
// reply is. The position is the offset of the line's end, the same measure as used for the media
// lines, so the two can be compared to tell which media a value belongs to.
struct SdpValue {
    std::string_view text;
    long position;
};

// The values come out in ascending position, which FirstIn and FirstAfter need to return the
// nearest one. The key is matched wherever it stands, not just at the start of a line.
std::vector<SdpValue> CollectValues(std::string_view reply, std::string_view key) {
    std::vector<SdpValue> values;
    std::size_t at = 0;
    while (values.size() < kMaxSdpValues && (at = reply.find(key, at)) != std::string_view::npos) {
        const std::size_t start = at + key.size();
        values.push_back({LineAt(reply, start), LineEnd(reply, start)});
        at = start;
    }
    return values;
}

// The bounds are line ends, so a position can equal one of them only when the value stands on the
// media line itself; strict rules out that case. The pointer returned goes into the vector, which
// must outlive it.
const SdpValue* FirstIn(const std::vector<SdpValue>& values, long low, long high, bool strict) {
    for (const auto& v : values) {
        if (strict ? (v.position > low && v.position < high)
                   : (v.position >= low && v.position <= high))
            return &v;
    }
    return nullptr;
}

// Serves the media section that comes last or is the only one, where no upper bound exists.
const SdpValue* FirstAfter(const std::vector<SdpValue>& values, long low) {
    for (const auto& v : values)
        if (v.position > low) return &v;
    return nullptr;
}

// The value that belongs to a media line at 'own': the first between it and
// the other media line when that comes later, else the first after it.
const SdpValue* ValueOfMedia(const std::vector<SdpValue>& values, long own, long other,
                             bool strict) {
    // The other offset is -1 when that media is missing. With video ending at 100, audio at 200
    // and values at 130 and 230, video gets 130 and audio gets 230. When nothing lies between the
    // two lines the result is null, so the later media's value is never borrowed.
    if (other >= 0 && own < other) return FirstIn(values, own, other, strict);
    return FirstAfter(values, own);
}

// " <port> RTP/AVP <type>" of a media line: the payload type.
int MediaLinePayloadType(std::string_view mediaText) {
    // The 7 added below is the length of "RTP/AVP". " 0 RTP/AVP 96 97" gives 96, the first type
    // listed; a profile such as RTP/AVPF gives -1, because a letter follows where the number
    // should start.
    const std::size_t at = mediaText.find("RTP/AVP");
    if (at == std::string_view::npos) return -1;
    int type = -1;
    if (!ReadInt(mediaText.substr(at + 7), &type)) return -1;
    return type;
}

// "<type> <name>/<clock>[/...]": payload type, name part and clock rate.
bool ReadRtpmap(std::string_view value, int* payloadType, std::string* namePart, int* clockRate) {
    // "96 H264/90000" gives 96, "H264" and 90000. The payload type may already be written when
    // this returns false, so the caller has to set it again in its fallback.
    if (!ReadInt(value, payloadType)) return false;
    std::size_t i = value.find(' ');
    if (i == std::string_view::npos) return false;
    while (i < value.size() && value[i] == ' ') ++i;
    std::size_t end = value.find_first_of(" \t", i);
    const std::string_view token = value.substr(i, end == std::string_view::npos ? end : end - i);
    // Without a slash, the min below takes the whole token, up to the name limit, and the clock
    // rate stays 0.
    const std::size_t slash = token.find('/');
    *namePart = std::string(token.substr(0, std::min(slash, kMaxEncodingName)));
    if (namePart->size() > kMaxEncodingName) namePart->resize(kMaxEncodingName);
    *clockRate = 0;
    // Reading stops at the next slash, so "48000/2" gives a rate of 48000 and the channel count is
    // ignored.
    if (slash != std::string_view::npos) ReadInt(token.substr(slash + 1), clockRate);
    // An implausible rate becomes 0 but the rtpmap still counts as read, so the callers' default
    // clock rates are not applied to it.
    if (*clockRate < 0 || *clockRate > kMaxClockRateHz) *clockRate = 0;
    return true;
}

// A missing control line leaves the track as it was. "trackID=3" sets the id to 3, a control
// without "trackID" sets it to -1, and one that has "trackID" but no readable number keeps the
// earlier id.
void ApplyControl(const SdpValue* control, TrackInfo* track) {
    if (control == nullptr) return;
    track->control = std::string(control->text);
    const std::size_t at = control->text.find("trackID=");
    int id = -1;
    if (at != std::string_view::npos && ReadInt(control->text.substr(at + 8), &id))
        track->trackId = id;
    else if (control->text.find("trackID") == std::string_view::npos)
        track->trackId = -1;
}

// Formats twice, first to learn the length and then to write. The arguments go to a C variadic
// function, so strings must be passed as c_str() and each type must match its conversion.
std::string Format(const char* format, auto... args) {
    const int size = std::snprintf(nullptr, 0, format, args...);
    std::string text(std::size_t(size > 0 ? size : 0), '\0');
    // The extra byte in the size is for the terminating zero, which lands on the string's own
    // terminator.
    std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

// A view need not end in a zero byte, so it is copied before c_str() goes to Format. The temporary
// lives until the end of the full expression, which covers the call.
std::string S(std::string_view v) {
    return std::string(v);
}

// The value of key="..." (or key=token) inside a challenge's parameters.
std::string ChallengeParam(std::string_view params, std::string_view key) {
    std::size_t at = 0;
    while ((at = params.find(key, at)) != std::string_view::npos) {
        // The key has to start a parameter, so that a search for "nonce" does not stop inside
        // "cnonce".
        const bool atStart = at == 0 || params[at - 1] == ' ' || params[at - 1] == ',';
        std::size_t i = at + key.size();
        if (!atStart || i >= params.size() || params[i] != '=') {
            at = i;
            continue;
        }
        ++i;
        // A quoted value runs to the closing quote and may hold commas and blanks, as in
        // qop="auth,auth-int"; a bare token ends at the first comma or blank. A quote that is
        // never closed gives an empty value.
        if (i < params.size() && params[i] == '"') {
            const std::size_t close = params.find('"', i + 1);
            if (close == std::string_view::npos) return {};
            return std::string(params.substr(i + 1, close - i - 1));
        }
        const std::size_t end = params.find_first_of(", ", i);
        return std::string(params.substr(i, end == std::string_view::npos ? end : end - i));
    }
    return {};
}

}  // namespace

// "RTSP/1.0 200 OK" gives 200. Text that does not start as an RTSP or HTTP reply gives -1, the
// value that ClassifyStatus counts as a failure.
int ReplyStatusCode(std::string_view reply) {
    const std::string_view line = LineAt(reply, 0);
    if (line.substr(0, 5) != "RTSP/" && line.substr(0, 5) != "HTTP/") return -1;
    const std::size_t blank = line.find(' ');
    int code = -1;
    if (blank == std::string_view::npos || !ReadInt(line.substr(blank), &code)) return -1;
    return code;
}

std::string ReplyStatusText(std::string_view reply) {
    constexpr std::size_t kMaxChars = 80;
    if (ReplyStatusCode(reply) < 0) return {};
    std::string_view line = LineAt(reply, 0);
    // The status code was readable, so the line is known to hold a blank and find cannot return
    // npos here. "RTSP/1.0 404 Not Found" becomes "404 Not Found".
    line.remove_prefix(line.find(' ') + 1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    std::string text;
    // The text comes from the server, so control and non-ASCII bytes are replaced by '?' and the
    // length is capped at 80.
    for (const char c : line.substr(0, kMaxChars)) text += (c >= ' ' && c < 127) ? c : '?';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Codes that are not listed, such as 454 or 500, end up as kReplyOther, apart from the plain
// failures. The -1 for an absent or unreadable status line counts as a failure.
int ClassifyStatus(int statusCode) {
    switch (statusCode) {
        case 200:
            return kReplyOk;
        case 401:
            return kReplyUnauthorised;
        case -1:
        case 400:
        case 404:
        case 405:
        case 406:
        case 461:
            return kReplyFailed;
        default:
            return kReplyOther;
    }
}

// Returns the first header of that name, compared without regard to case; the name is passed
// without its colon. A missing header and an empty one both give an empty string. Trailing blanks
// stay in the value.
std::string HeaderValue(std::string_view reply, std::string_view name) {
    std::size_t lineStart = 0;
    while (lineStart < reply.size()) {
        const std::string_view line = LineAt(reply, lineStart);
        // Stopping at the blank line keeps SDP text in the body from being taken for a header.
        if (line.empty()) break;  // end of the headers
        if (line.size() > name.size() && line[name.size()] == ':' &&
            EqualsNoCase(line.substr(0, name.size()), name)) {
            std::string_view value = line.substr(name.size() + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            return std::string(value);
        }
        // Steps over exactly one line end, be it CR LF, LF or CR. Skipping more would swallow the
        // blank line that ends the headers.
        std::size_t next = lineStart + line.size();
        if (next < reply.size() && reply[next] == '\r') ++next;
        if (next < reply.size() && reply[next] == '\n') ++next;
        if (next == lineStart + line.size()) break;
        lineStart = next;
    }
    return {};
}

int ReplyCseq(std::string_view reply) {
    int cseq = -1;
    // The view passed to ReadInt points into the temporary string, which lives until the end of
    // this condition.
    if (!ReadInt(HeaderValue(reply, "CSeq"), &cseq)) return -1;
    return cseq;
}

// The fixed RTP payload type numbers, used when the SDP gives no usable rtpmap. Dynamic types such
// as 96, and the -1 of an unreadable media line, have no fixed name and give an empty string.
std::string StaticPayloadName(int payloadType) {
    switch (payloadType) {
        case 0:
            return "PCMU";
        case 1:
            return "P1016";
        case 2:
            return "G721";
        case 3:
            return "GSM";
        case 4:
            return "G723";
        case 5:
            return "DVI4";
        case 7:
            return "LPC";
        case 8:
            return "PCMA";
        case 9:
            return "G722";
        case 10:
            return "L16";
        case 12:
            return "QCELP";
        case 13:
            return "CN";
        case 14:
            return "MPA";
        case 15:
            return "G728";
        case 18:
            return "G729";
        case 25:
            return "CellB";
        case 26:
            return "JPEG";
        case 31:
            return "H261";
        case 32:
            return "MPV";
        case 33:
            return "MP2T";
        case 34:
            return "H263";
        default:
            return "";
    }
}

std::vector<std::uint8_t> DecodeFmtpConfig(std::string_view fmtp) {
    // "<type> name=value;name=value...": parameter names are case-blind.
    std::size_t at = fmtp.find(' ');
    // Each round takes one item up to the next semicolon and leaves the offset on that semicolon,
    // which the inner loop skips at the start of the next round. A value without any blank has no
    // parameters, and the loop does not run.
    while (at != std::string_view::npos && at < fmtp.size()) {
        while (at < fmtp.size() && (fmtp[at] == ' ' || fmtp[at] == ';')) ++at;
        const std::size_t end = std::min(fmtp.find(';', at), fmtp.size());
        const std::string_view item = fmtp.substr(at, end - at);
        const std::size_t equals = item.find('=');
        std::string_view name = item.substr(0, equals);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (equals != std::string_view::npos && EqualsNoCase(name, "config")) {
            std::string_view hex = item.substr(equals + 1);
            while (!hex.empty() && hex.front() == ' ') hex.remove_prefix(1);
            while (!hex.empty() && hex.back() == ' ') hex.remove_suffix(1);
            // Two hex digits make one byte, so an odd count cannot be valid. The result is then
            // empty rather than cut short, as it is for more than 4096 bytes.
            if (hex.empty() || hex.size() % 2 != 0 || hex.size() / 2 > kMaxParameterSetBytes)
                return {};
            std::vector<std::uint8_t> bytes;
            bytes.reserve(hex.size() / 2);
            auto digit = [](char c) {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                return -1;
            };
            for (std::size_t i = 0; i < hex.size(); i += 2) {
                const int high = digit(hex[i]);
                const int low = digit(hex[i + 1]);
                // One bad digit discards the bytes decoded so far, so a caller gets the whole
                // configuration or none.
                if (high < 0 || low < 0) return {};
                bytes.push_back(std::uint8_t(high * 16 + low));
            }
            return bytes;
        }
        at = end;
    }
    return {};
}

// Expects the text right after the parameter's name, starting with '='. Each comma-separated
// base64 item becomes one NAL unit behind a 0 0 0 1 start code, so two items of 10 and 4 bytes
// give 22 bytes.
std::vector<std::uint8_t> DecodeParameterSets(std::string_view value) {
    std::vector<std::uint8_t> result;
    std::size_t i = 0;
    while (i < value.size() && value[i] == ' ') ++i;
    if (i >= value.size() || value[i] != '=') return result;
    ++i;
    while (i < value.size() && value[i] == ' ') ++i;
    std::string_view items = value.substr(i);
    // The list ends at the next fmtp parameter; without a semicolon find gives npos and the rest
    // of the line is taken.
    items = items.substr(0, items.find(';'));
    std::vector<std::uint8_t> nal;
    while (!items.empty()) {
        const std::size_t comma = items.find(',');
        const std::string_view item = items.substr(0, comma);
        items = comma == std::string_view::npos ? std::string_view{} : items.substr(comma + 1);
        // Empty items, as between two commas in a row, are skipped and do not make the list
        // invalid.
        if (item.empty()) continue;
        // The 4 counts the start code towards the limit. One item that is bad or too much empties
        // the result, so a partial set is never returned.
        if (!Base64Decode(item, &nal) || nal.empty() ||
            result.size() + nal.size() + 4 > kMaxParameterSetBytes)
            return {};
        result.insert(result.end(), {0, 0, 0, 1});
        result.insert(result.end(), nal.begin(), nal.end());
    }
    return result;
}

// Fills info from the headers and from the first video and the first audio section. A field whose
// line is missing may keep its earlier value, contentLength among them, so callers should pass a
// fresh struct.
void ParseDescribeReply(std::string_view reply, DescribeInfo* info) {
    ReadInt(HeaderValue(reply, "Content-Length"), &info->contentLength);
    info->contentBase = HeaderValue(reply, "Content-Base");
    info->contentType = HeaderValue(reply, "Content-Type");

    const std::size_t videoAt = reply.find("m=video");
    const std::size_t audioAt = reply.find("m=audio");
    // Media lines are placed by the offset of their end, like the collected values, with -1 for a
    // media that is absent.
    const long v = videoAt == std::string_view::npos ? -1 : LineEnd(reply, videoAt);
    const long a = audioAt == std::string_view::npos ? -1 : LineEnd(reply, audioAt);
    const auto controls = CollectValues(reply, "a=control:");
    const auto rtpmaps = CollectValues(reply, "a=rtpmap:");
    const auto fmtps = CollectValues(reply, "a=fmtp:");

    info->video.present = v >= 0;
    if (v >= 0) {
        TrackInfo& track = info->video;
        const SdpValue* rtpmap = ValueOfMedia(rtpmaps, v, a, false);
        const SdpValue* control = ValueOfMedia(controls, v, a, false);
        std::string name;
        int clock = 0;
        if (rtpmap != nullptr && ReadRtpmap(rtpmap->text, &track.payloadType, &name, &clock)) {
            track.encodingName = name;
            track.clockRateHz = clock;
        } else {
            // Also overwrites a payload type that a failed ReadRtpmap may have left behind. A line
            // "m=video 0 RTP/AVP 26" without rtpmap gives JPEG at 90000 Hz, the usual RTP clock
            // for video.
            track.payloadType = MediaLinePayloadType(LineAt(reply, videoAt + 7));
            track.encodingName = StaticPayloadName(track.payloadType);
            track.clockRateHz = 90000;
        }
        ApplyControl(control, &track);
        // The fmtp of the video's own payload type: an MPEG-4 camera may give
        // its configuration headers only there.
        for (const SdpValue& fmtp : fmtps) {
            // The same section bounds as in ValueOfMedia, written out here because the payload
            // type has to match as well, not just the position.
            const bool inVideo =
                a >= 0 && v < a ? fmtp.position > v && fmtp.position < a : fmtp.position > v;
            int type = -1;
            // The fmtp starts with the payload type it applies to. The first one that matches
            // decides, even if it holds no config, in which case the configuration becomes empty.
            if (!inVideo || !ReadInt(fmtp.text, &type) || type != track.payloadType) continue;
            track.config = DecodeFmtpConfig(fmtp.text);
            break;
        }
    }

    info->audio.present = a >= 0;
    if (a >= 0) {
        TrackInfo& track = info->audio;
        const SdpValue* rtpmap = ValueOfMedia(rtpmaps, a, v, true);
        const SdpValue* control = ValueOfMedia(controls, a, v, true);
        std::string namePart;
        int clock = 0;
        if (rtpmap != nullptr && ReadRtpmap(rtpmap->text, &track.payloadType, &namePart, &clock)) {
            track.clockRateHz = clock;
            // Some audio names carry the bit rate after a dash. "G726-32" is split into "G726" and
            // 32 kbit/s; "mpeg4-generic" has no number there, keeps its full name and gets 16; a
            // name without a dash gets 0.
            const std::size_t dash = namePart.find('-');
            int rate = 0;
            if (dash == std::string::npos) {
                track.encodingName = namePart;
                track.audioBitRateKbps = 0;
            } else if (!ReadInt(std::string_view(namePart).substr(dash + 1), &rate) || rate < 1) {
                track.encodingName = namePart;
                track.audioBitRateKbps = 16;
            } else {
                track.encodingName = namePart.substr(0, dash);
                track.audioBitRateKbps = rate;
            }
        } else {
            track.payloadType = MediaLinePayloadType(LineAt(reply, audioAt + 7));
            track.encodingName = StaticPayloadName(track.payloadType);
            // 8000 Hz is the clock of the common static telephone codecs such as PCMU and PCMA.
            track.clockRateHz = 8000;
            track.audioBitRateKbps = 0;
        }
        // ApplyControl changes nothing when there is no control line, so clearing first leaves the
        // control empty in that case.
        track.control.clear();
        ApplyControl(control, &track);
    }

    // The first occurrence in the whole reply is used, whichever section it is in, and both tracks
    // get the same bytes. Without one, both are emptied. The 20 below is the length of the name.
    const std::size_t sprop = reply.find("sprop-parameter-sets");
    std::vector<std::uint8_t> sets;
    if (sprop != std::string_view::npos) sets = DecodeParameterSets(LineAt(reply, sprop + 20));
    info->video.parameterSets = sets;
    info->audio.parameterSets = sets;
}

// "12345678;timeout=60" gives the id "12345678" and 60 seconds. When false is returned the session
// id is untouched, but the time-out has already been set to 0, which also stands for a reply that
// names none.
bool ParseSession(std::string_view reply, std::string* sessionId, int* timeoutSeconds) {
    const std::string value = HeaderValue(reply, "Session");
    *timeoutSeconds = 0;
    if (value.empty()) return false;
    const std::size_t semicolon = value.find(';');
    std::string id = value.substr(0, semicolon);
    while (!id.empty() && id.back() == ' ') id.pop_back();
    if (id.empty()) return false;
    *sessionId = id;
    if (semicolon != std::string::npos) {
        // The search starts at the semicolon, so characters of the id itself cannot be read as the
        // time-out.
        const std::size_t at = value.find("timeout=", semicolon);
        int seconds = 0;
        if (at != std::string::npos && ReadInt(std::string_view(value).substr(at + 8), &seconds))
            *timeoutSeconds = std::clamp(seconds, 0, kMaxSessionTimeoutSeconds);
    }
    return true;
}

// A parameter the server leaves out keeps the value the struct already has, so defaults must be
// set before the call.
void ParseTransport(std::string_view reply, TransportInfo* transport) {
    const std::string value = HeaderValue(reply, "Transport");
    const std::string_view text = value;
    // "server_port=6970-6971" gives both numbers; "interleaved=2" alone gives 2 and 3, since RTCP
    // by convention takes the next port or channel.
    auto readPair = [&](std::string_view key, int* first, int* second) {
        const std::size_t at = text.find(key);
        if (at == std::string_view::npos) return;
        int a = -1;
        if (!ReadInt(text.substr(at + key.size()), &a)) return;
        *first = a;
        // The dash counts only if it comes before the next semicolon; otherwise it belongs to a
        // later parameter. Without a semicolon find gives npos, and any dash found passes the
        // test.
        const std::size_t dash = text.find('-', at + key.size());
        int b = -1;
        if (dash != std::string_view::npos && dash < text.find(';', at) &&
            ReadInt(text.substr(dash + 1), &b))
            *second = b;
        else
            *second = a + 1;
    };
    readPair("server_port=", &transport->serverRtpPort, &transport->serverRtcpPort);
    readPair("interleaved=", &transport->rtpChannel, &transport->rtcpChannel);
}

// A server may send several WWW-Authenticate lines, so this walks all the headers, where
// HeaderValue would return only the first. A usable Digest beats Basic in whatever order they
// come, and the last usable Digest wins.
AuthChallenge ParseChallenge(std::string_view reply) {
    AuthChallenge best;
    std::size_t lineStart = 0;
    while (lineStart < reply.size()) {
        const std::string_view line = LineAt(reply, lineStart);
        if (line.empty()) break;
        constexpr std::string_view kName = "WWW-Authenticate:";
        if (line.size() > kName.size() && EqualsNoCase(line.substr(0, kName.size()), kName)) {
            std::string_view rest = line.substr(kName.size());
            while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
            if (EqualsNoCase(rest.substr(0, 7), "Digest ")) {
                AuthChallenge digest;
                digest.scheme = AuthChallenge::Scheme::kDigest;
                const std::string_view params = rest.substr(7);
                digest.realm = ChallengeParam(params, "realm");
                digest.nonce = ChallengeParam(params, "nonce");
                digest.opaque = ChallengeParam(params, "opaque");
                const std::string qop = ChallengeParam(params, "qop");
                // Of the qop variants only "auth" is supported; a plain "auth-int" leaves the flag
                // false, and the response is then computed without qop.
                digest.qopAuth = qop == "auth" || qop.find("auth,") != std::string::npos ||
                                 qop.find(",auth") != std::string::npos;
                const std::string algorithm = ChallengeParam(params, "algorithm");
                // DigestResponse computes plain MD5 only, so a Digest that names another
                // algorithm, or has no nonce, is passed over and a Basic offer can still be used.
                if (!digest.nonce.empty() && (algorithm.empty() || EqualsNoCase(algorithm, "MD5")))
                    best = digest;
            } else if (EqualsNoCase(rest.substr(0, 6), "Basic ") &&
                       best.scheme == AuthChallenge::Scheme::kNone) {
                best.scheme = AuthChallenge::Scheme::kBasic;
                best.realm = ChallengeParam(rest.substr(6), "realm");
            }
        }
        lineStart += line.size();
        // Consumes one line end up to and including its LF, so that a following blank line is seen
        // as empty and ends the loop.
        while (lineStart < reply.size() && (reply[lineStart] == '\r' || reply[lineStart] == '\n'))
            if (reply[lineStart++] == '\n') break;
    }
    return best;
}

// An empty cnonce selects the older form without qop, in which nc is not used. Method and uri must
// be those of the request that carries the line, because the server hashes them as well.
std::string DigestResponse(std::string_view user, std::string_view password, std::string_view realm,
                           std::string_view nonce, std::string_view method, std::string_view uri,
                           std::string_view nc, std::string_view cnonce) {
    const std::string ha1 = Md5Hex(S(user) + ":" + S(realm) + ":" + S(password));
    const std::string ha2 = Md5Hex(S(method) + ":" + S(uri));
    if (cnonce.empty()) return Md5Hex(ha1 + ":" + S(nonce) + ":" + ha2);
    return Md5Hex(ha1 + ":" + S(nonce) + ":" + S(nc) + ":" + S(cnonce) + ":auth:" + ha2);
}

// Returns a complete header line with its CR LF, or nothing when there is no challenge. The count
// belongs to the challenge's nonce and rises only when qop is in use, so the caller has to keep it
// between requests.
std::string AuthorizationLine(const AuthChallenge& challenge, std::string_view user,
                              std::string_view password, std::string_view method,
                              std::string_view uri, int* nonceCount) {
    switch (challenge.scheme) {
        case AuthChallenge::Scheme::kNone:
            return {};
        case AuthChallenge::Scheme::kBasic:
            return "Authorization: Basic " + Base64Encode(S(user) + ":" + S(password)) + "\r\n";
        case AuthChallenge::Scheme::kDigest:
            break;
    }
    std::string line = "Authorization: Digest username=\"" + S(user) + "\", realm=\"" +
                       challenge.realm + "\", nonce=\"" + challenge.nonce + "\", uri=\"" + S(uri) +
                       "\", response=\"";
    if (challenge.qopAuth) {
        *nonceCount += 1;
        // The count goes out as eight hex digits, so the tenth use of a nonce is sent as
        // "0000000a". The hash and the header must carry the same nc and cnonce text, hence the
        // two local strings.
        const std::string nc = Format("%08x", *nonceCount);
        const std::string cnonce = RandomHex(8);
        line += DigestResponse(user, password, challenge.realm, challenge.nonce, method, uri, nc,
                               cnonce) +
                "\", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\"";
    } else {
        line +=
            DigestResponse(user, password, challenge.realm, challenge.nonce, method, uri) + "\"";
    }
    // The opaque value is handed back unchanged, and only if the server gave one.
    if (!challenge.opaque.empty()) line += ", opaque=\"" + challenge.opaque + "\"";
    return line + "\r\n";
}

// The last CR LF of the format is the blank line that ends the request; the auth line, when there
// is one, brings its own line end. The same holds for the other RTSP requests below.
std::string OptionsRequest(std::string_view url, int cseq, std::string_view authLine) {
    return Format("%s %s RTSP/1.0\r\nCSeq: %d\r\nUser-Agent: %s\r\n%s\r\n", "OPTIONS",
                  S(url).c_str(), cseq, kUserAgent, S(authLine).c_str());
}

std::string DescribeRequest(std::string_view url, int cseq, std::string_view authLine) {
    return Format("%s %s RTSP/1.0\r\nCSeq: %d\r\nAccept: %s\r\n%sUser-Agent: %s\r\n\r\n",
                  "DESCRIBE", S(url).c_str(), cseq, "application/sdp", S(authLine).c_str(),
                  kUserAgent);
}

std::string SetupRequest(std::string_view trackUrl, int cseq, std::string_view sessionId,
                         std::string_view transportLine, std::string_view authLine) {
    // The first SETUP has no session yet and must leave the header out. A later one sends the id
    // it was given, which places the second track in the same session.
    if (sessionId.empty())
        return Format("%s %s RTSP/1.0\r\nCSeq: %d\r\n%s%s\r\n", "SETUP", S(trackUrl).c_str(), cseq,
                      S(transportLine).c_str(), S(authLine).c_str());
    return Format("%s %s RTSP/1.0\r\nCSeq: %d\r\nSession: %s\r\n%s%s\r\n", "SETUP",
                  S(trackUrl).c_str(), cseq, S(sessionId).c_str(), S(transportLine).c_str(),
                  S(authLine).c_str());
}

// The range starts at 0 and has an open end, so play goes on until it is stopped.
std::string PlayRequest(std::string_view url, int cseq, std::string_view sessionId,
                        std::string_view authLine) {
    return Format("%s %s RTSP/1.0\r\nCSeq: %d\r\nSession: %s\r\n%s%s\r\n", "PLAY", S(url).c_str(),
                  cseq, S(sessionId).c_str(), "Range: npt=0.000-\r\n", S(authLine).c_str());
}

// The session id is written without a check, so callers need one from an earlier SETUP.
std::string SessionRequest(std::string_view method, std::string_view url, int cseq,
                           std::string_view sessionId, std::string_view authLine) {
    return Format("%s %s RTSP/1.0\r\nCSeq: %d\r\nSession: %s\r\n%s\r\n", S(method).c_str(),
                  S(url).c_str(), cseq, S(sessionId).c_str(), S(authLine).c_str());
}

// Interleaved mode asks for fixed channels: 0 and 1 for video, 2 and 3 for audio, RTP first. The
// server may answer with others, which ParseTransport reads.
std::string TransportLine(bool interleaved, bool audio, int clientPortBase) {
    if (interleaved)
        return Format(audio ? "Transport: RTP/AVP/TCP;%s;interleaved=2-3\r\n"
                            : "Transport: RTP/AVP/TCP;%s;interleaved=0-1\r\n",
                      "unicast");
    // Each track takes two ports in a row, RTP then RTCP. With a base of 1201 video gets 1201-1202
    // and audio 1203-1204, so four ports from the base on must be free.
    const int port = clientPortBase + (audio ? 2 : 0);
    return Format("Transport: RTP/AVP;%s;client_port=%d-%d\r\n", "unicast", port, port + 1);
}

// A control that holds a full RTSP address replaces the url; a relative one such as "trackID=1" is
// appended after a slash.
std::string TrackUrl(std::string_view url, std::string_view control) {
    if (control.find("rtsp://") != std::string_view::npos) return S(control);
    return Format("%s/%s", S(url).c_str(), S(control).c_str());
}

// The cookie must be the same in the GET and the POST, since it is what lets the server pair the
// two connections. A Digest authLine cannot be shared between them, because the method is part of
// its hash.
std::string TunnelGetRequest(std::string_view path, std::string_view cookie,
                             std::string_view authLine) {
    return Format(
        "GET %s HTTP/1.0\r\n%sUser-Agent: %s\r\nx-sessioncookie: %s\r\nAccept: "
        "application/x-rtsp-tunnelled\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n\r\n",
        S(path).c_str(), S(authLine).c_str(), "Oxe", S(cookie).c_str());
}

std::string TunnelPostRequest(std::string_view path, std::string_view cookie,
                              std::string_view authLine) {
    // The Content-Length is nominal: the body is the stream of encoded requests sent later on this
    // connection, whose size is not known when the header goes out.
    return Format(
        "POST %s HTTP/1.0\r\n%sUser-Agent: %s\r\nx-sessioncookie: %s\r\nContent-Type: "
        "application/x-rtsp-tunnelled\r\nPragma: no-cache\r\nCache-Control: "
        "no-cache\r\nContent-Length: 32767\r\nExpires: Sun, 9 Jan 1972 00:00:00 GMT\r\n\r\n",
        S(path).c_str(), S(authLine).c_str(), "Oxe", S(cookie).c_str());
}

}  // namespace streampull

/*
 * Describes the simulated tracks: a table of named misbehaviours, the parsing of track lines into
 * TSimTrack with a bitset of those behaviours and their values, and the texts derived from a
 * track. ParseTrackLine splits a line KEY|MEDIATYPE|SIZE|DURATION|BEHAVIOURS|NAME and looks each
 * behaviour name up in BehaviourTable. ReadTrackFile feeds it from a file and DemoTracks from
 * built-in lines. The track's methods then build paths, MIME types and DLNA feature strings, where
 * several behaviours change single characters of the DLNA.ORG_OP field.
 */
#include "SimTracks.h"

#include <algorithm>
#include <charconv>
#include <fstream>

namespace ovsim {

const std::vector<TBehaviourInfo> &BehaviourTable() {
  using enum TBehaviour;
  // Built on the first call and shared after that. Each entry gives the behaviour, the name used
  // in track lines and by BehaviourNames, and a description. Four entries (slow-first-byte,
  // npt-answer, features-value, caption-url) also carry a value placeholder, and the last three of
  // them give the largest value that ParseTrackLine accepts. The table's order is the order in
  // which BehaviourNames lists a track's behaviours.
  static const std::vector<TBehaviourInfo> table = {
      {bhNoByteSeek, "no-byte-seek", "no Accept-Ranges, Range ignored (200), DLNA.ORG_OP=10"},
      {bhNoTimeSeek, "no-time-seek", "DLNA.ORG_OP=01, TimeSeekRange ignored (plain 200)"},
      {bhNoContentFeatures, "no-content-features", "never sends contentFeatures.dlna.org"},
      {bhStallHead, "stall-head", "reads the request, then sends nothing for 60 s"},
      {bhStallBody, "stall-body", "sends the head and 64 KiB of body, then nothing for 60 s"},
      {bhCloseMidHead, "close-mid-head", "closes the connection in the middle of the head"},
      {bhCloseMidBody, "close-mid-body",
       "full GET: closes after half of the announced length (short delivery)"},
      {bhSplitHead, "split-head", "writes the head in several pieces with small pauses"},
      {bhChunked, "chunked", "chunked body, no Content-Length"},
      {bhNoAcceptRanges, "no-accept-ranges", "no Accept-Ranges header (ranges still served)"},
      {bhAcceptRangesCapital, "accept-ranges-capital", "\"Accept-Ranges: Bytes\""},
      {bhRangeIgnored, "range-ignored", "Range ignored: 200 with the whole content"},
      {bhWrongRangeStart, "wrong-range-start", "Content-Range start one too high"},
      {bhWrongRangeEnd, "wrong-range-end", "Content-Range end one too low"},
      {bhWrongRangeLength, "wrong-range-length", "Content-Range complete length one too high"},
      {bhWrongContentLength, "wrong-content-length",
       "Content-Length (and the body sent) one byte short of the span"},
      {bhRedirect, "redirect", "302 with a Location on the same server"},
      {bhStatus404, "status-404", "404 Not Found"},
      {bhStatus416, "status-416", "416 Requested Range Not Satisfiable"},
      {bhStatus500, "status-500", "500 Internal Server Error"},
      {bhHugeHead, "huge-head", "a response head with 1 MiB of header lines"},
      {bhHead405, "head-405", "HEAD answered 405 Method Not Allowed"},
      {bhGarbage, "garbage", "a non-HTTP answer"},
      {bhTimeSeekBytesSuffix, "timeseek-bytes-suffix",
       "TimeSeekRange answered as \"npt=S-E/D bytes=A-B/SIZE\""},
      {bhOp1, "op-1", "DLNA.ORG_OP=1 (one character)"},
      {bhOpBlank, "op-blank", "contentFeatures with a blank after \";\" before DLNA.ORG_OP"},
      {bhNoContentLengthHead, "no-content-length-head", "HEAD answered without Content-Length"},
      {bhShortSeekBody, "short-seek-body",
       "seek answers (206, time seek): right head, 100 bytes of body, then close"},
      {bhReportsZeroSize, "reports-zero-size",
       "HEAD and GET say Content-Length: 0 (no body); ranges served as asked with "
       "Content-Range \"bytes A-B/0\""},
      {bhHeaderBareCr, "header-bare-cr",
       "header \"X-Server-Note: ready<CR>Test result: FAIL ( \"forged\" )\" (bare CR)"},
      {bhStatusLineBareCr, "status-line-bare-cr",
       "status line \"HTTP/1.1 200 OK<CR>Test result: FAIL ( \"forged\" )\" (bare CR)"},
      {bhHeaderEscapes, "header-escapes",
       "header \"X-Server-Note\" holding terminal escape sequences (ESC [31m ...)"},
      {bhHeaderMarkup, "header-markup",
       "header \"X-Server-Note\" holding HTML: a script element and an attribute break-out"},
      {bhOpenRange416, "open-range-416", "open-ended ranges (\"bytes=N-\", \"bytes=0-\") get 416"},
      {bhSuffixRangeFromStart, "suffix-range-from-start",
       "\"bytes=-N\" answered with the first N bytes (206, \"bytes 0-(N-1)/SIZE\")"},
      {bhSuffixRange500, "suffix-range-500", "\"bytes=-N\" answered 500"},
      {bhGet206, "get-206",
       "GET without Range answered 206 with \"Content-Range: bytes 0-(SIZE-1)/SIZE\""},
      {bhHead206, "head-206",
       "HEAD without Range answered 206 with \"Content-Range: bytes 0-(SIZE-1)/SIZE\""},
      {bhHead204, "head-204", "HEAD answered 204 No Content (other headers as for 200)"},
      {bhHeadLengthDiffers, "head-length-differs",
       "HEAD's Content-Length one more than GET's for the same request"},
      {bhBodyBeyondLength, "body-beyond-length",
       "every GET body runs 100 bytes past its Content-Length"},
      {bhRangeTotalMax, "range-total-max",
       "206 Content-Range complete length 9223372036854775807 (2^63-1)"},
      {bhHttp10ExtraCrlf, "http10-extra-crlf",
       "HTTP/1.0 GET: an extra CR LF between the head and the body"},
      {bhRangeBytesOffByOne, "range-bytes-off-by-one",
       "206 bodies carry the content from one byte after the stated start"},
      {bhUnsatisfiableBare, "416-no-content-range",
       "416 answers without \"Content-Range: bytes */SIZE\""},
      {bhMultipartRawBody, "multipart-raw-body",
       "several ranges: 206 \"multipart/byteranges\" Content-Type over the raw bytes "
       "from the lowest start to the highest end"},
      {bhMalformedRange500, "malformed-range-500",
       "malformed byte ranges (\"bytes=abc\", \"bytes=5-3\") answered 500"},
      {bhMalformedRangeReset, "malformed-range-reset",
       "malformed byte ranges: the connection is reset, no answer"},
      {bhGzipLabel, "gzip-label", "\"Content-Encoding: gzip\" on the plain (identity) bytes"},
      {bhTwoContentLengths, "two-content-lengths",
       "a second Content-Length header, 100 more than the first (the true one)"},
      {bhLengthAndChunked, "length-and-chunked",
       "chunked body with Transfer-Encoding: chunked and a Content-Length"},
      {bhStatusLineLowercase, "status-line-lowercase", "status line \"http/1.1 200 OK\""},
      {bhStatusLineTwoBlanks, "status-line-two-blanks", "status line \"HTTP/1.1  200 OK\""},
      {bhContentTypeNotMedia, "content-type-not-media",
       "Content-Type a bare file type (\"mp3\", \"mp4\"), not type/subtype"},
      {bhOffsetsWrap2GiB, "offsets-wrap-2gib",
       "206 at or beyond 2 GiB: head as asked, bytes from the start modulo 2^31"},
      {bhGarbageOnSuffixRange, "garbage-on-suffix-range",
       "\"bytes=-N\" answered with a non-HTTP answer"},
      {bhHugeHeadOnMalformedRange, "huge-head-on-malformed-range",
       "malformed byte ranges (\"bytes=abc\", \"bytes=5-3\") answered 200 with a 1 MiB head"},
      {bhStallOnMultiRange, "stall-on-multi-range",
       "several ranges: reads the request, then sends nothing for 60 s"},
      {bhEndlessOnClippedRange, "endless-on-clipped-range",
       "a range whose end lies beyond the content: 206 with the right Content-Range, no "
       "Content-Length, and a body that runs on (up to 1 GiB) until the client closes"},
      {bhEndlessWholeBody, "endless-whole-body",
       "a GET without Range or time seek: 200 without Content-Length, and a body that runs "
       "on (up to 1 GiB) until the client closes"},
      {bhOpHidesByteSeek, "op-hides-byte-seek",
       "DLNA.ORG_OP=10 (no byte seek) while Accept-Ranges and ranges work"},
      {bhCiZeroTranscoded, "ci-0-transcoded",
       "DLNA.ORG_CI=0, yet like a live transcode: Range and TimeSeekRange ignored, "
       "each answer N (1-97) has Content-Length SIZE-N and the content from byte N"},
      {bhTimeSeekFromStart, "time-seek-from-start",
       "TimeSeekRange answered with the asked npt range, body the whole content from byte 0"},
      {bhDlnaOnlyWhenAsked, "dlna-only-when-asked",
       "without \"getcontentFeatures.dlna.org: 1\": no Accept-Ranges or DLNA headers, "
       "Range and TimeSeekRange ignored (200)"},
      {bhSlowFirstByte, "slow-first-byte",
       "every media answer (head and all) held back MS milliseconds", "MS"},
      {bhSecondConnectionResets, "second-connection-resets",
       "a new request for the track resets every earlier connection still open for it"},
      {bhCaptionDeadUrl, "caption-dead-url",
       "\"getCaptionInfo.sec: 1\" gets a CaptionInfo.sec URL that answers 404"},
      {bhNptAnswer, "npt-answer",
       "time seeks answered with malformed TimeSeekRange.dlna.org value N", "N",
       CNptAnswerShapes - 1},
      {bhFeaturesValue, "features-value",
       "contentFeatures.dlna.org as odd value N (huge, controls, not UTF-8)", "N",
       CFeaturesShapes - 1},
      {bhTitleControls, "title-controls",
       "directory: the item's dc:title carries raw control characters (BEL, ESC, SOH)"},
      {bhResOtherHost, "res-other-host",
       "directory: the item's res URL names another loopback host (127.0.0.254)"},
      {bhResFileUrl, "res-file-url", "directory: the item's http-get res URL has the file: scheme"},
      {bhIdMarkup, "id-markup",
       "directory: the item's id holds quotes, angle brackets and an ampersand"},
      {bhCaptionPromise, "caption-promise",
       "directory: a text/srt res and sec:CaptionInfoEx with the caption URL"},
      {bhUndeclaredPrefix, "undeclared-prefix",
       "directory: sec:CaptionInfoEx on the item without any xmlns:sec"},
      {bhHostileText, "hostile-text",
       "every header value but the framing ones, and the reason phrase, end in a bare CR, "
       "a forged result line, terminal escapes (OSC, CSI, BEL) and U+202E"},
      {bhCaptionUrl, "caption-url",
       "CaptionInfo.sec announced as URL N: 0 the same host's next port, 1 the captions "
       "with a user name and password in the URL",
       "N", 1},
      {bhTrickleBody, "trickle-body",
       "every body sent one byte per write, 3 ms apart (about 300 bytes/s, above the client's "
       "least body rate)"},
      {bhManyHeaderLines, "many-header-lines",
       "every media answer with 12000 short header lines (about 150 KiB, under the client's "
       "cap on heads)"},
      {bhTimeSeek406, "time-seek-406", "DLNA.ORG_OP=01, TimeSeekRange answered 406 Not Acceptable"},
      {bhRange406, "range-406",
       "DLNA.ORG_OP=10, no Accept-Ranges, Range answered 406 Not Acceptable"},
      {bhMultiRangeFirstPart, "multi-range-first-part",
       "several ranges answered 206 with the first range alone and its exact Content-Range"},
      {bhStreamingModeBroken, "streaming-mode-broken",
       "a GET with transferMode.dlna.org: Streaming answered \"206 OK\", Content-Length "
       "10000, a misspelt Content-RangeX, DLNA.ORG_OP=10 and the whole track"},
      {bhDlnaHeadersAlways, "dlna-headers-always",
       "contentFeatures.dlna.org and \"transferMode.dlna.org: Streaming\" on every media "
       "answer, asked for or not"},
      {bhBusyOnAcceptCharset, "busy-on-accept-charset",
       "a media request with Accept-Charset answered 503 Service Unavailable"},
      {bhGzipWhenAsked, "gzip-when-asked",
       "media sent gzip-compressed (Content-Encoding: gzip, no Content-Length, closed at its "
       "end) when the request's Accept-Encoding names gzip"},
      {bhOtherBodyForTv, "other-body-for-tv",
       "a User-Agent with \"DLNADOC/\" gets the bytes from 1000 further on under the same head"},
      {bhRefuseHttp10NoHost, "refuse-http10-no-host",
       "an HTTP/1.0 media request without Host answered 400 Bad Request"},
      {bhFeaturesByUserAgent, "features-by-user-agent",
       "contentFeatures.dlna.org with DLNA.ORG_OP=01 to a User-Agent with \"DLNADOC/\", the "
       "track's own value to others"},
      {bhStallMidDownload, "stall-mid-download",
       "full GET: sends half of the content, then nothing for 60 s (other bodies whole)"},
      {bhResSizeWrong, "res-size-wrong", "directory: res@size 1000 bytes above the served size"},
      {bhResDurationOneDigit, "res-duration-one-digit",
       "directory: res@duration with one-digit minutes and seconds (0:3:5.000)"},
      {bhResDurationLong, "res-duration-long",
       "directory: res@duration 5 s longer than the duration the time seeks state"},
      {bhBitrateInBits, "bitrate-in-bits", "directory: res@bitrate in bit/s instead of bytes/s"},
      {bhResMimeDiffers, "res-mime-differs",
       "directory: the protocolInfo's MIME type is TYPE/ogg where Content-Type is not"},
      {bhResFeaturesDiffer, "res-features-differ",
       "directory: the protocolInfo's DLNA fields name profile AAC_ISO, the header another"},
      {bhResPromisesTimeSeek, "res-promises-time-seek",
       "directory: DLNA.ORG_OP=11 while the media port states OP=01 and refuses time seeks "
       "(406)"},
      {bhTimeSeekTotalZero, "time-seek-total-zero",
       "time seeks answered with a TimeSeekRange.dlna.org total of 0.000"},
      {bhCaptionPromiseUnserved, "caption-promise-unserved",
       "directory: sec:CaptionInfoEx promises captions; the media port never sends "
       "CaptionInfo.sec"},
      {bhTranscodeRes, "transcode-res",
       "directory: a second res, an LPCM transcode (CI=1, no size) that the media port serves"},
      {bhTranscode404, "transcode-404",
       "directory: the LPCM transcode res is listed, but its URL answers 404"},
      {bhTranscodeEmpty, "transcode-empty",
       "directory: the LPCM transcode res is listed, but its URL answers 200 with no body"},
  };
  return table;
}

// Gives the stored number for the four behaviours that take a value and 0 for all others;
// BehaviourNames asks only for entries that have a value.
int TSimTrack::ValueOf(TBehaviour ABehaviour) const {
  switch (ABehaviour) {
  case TBehaviour::bhSlowFirstByte:
    return SlowFirstByteMs;
  case TBehaviour::bhNptAnswer:
    return NptAnswerShape;
  case TBehaviour::bhFeaturesValue:
    return FeaturesShape;
  case TBehaviour::bhCaptionUrl:
    return CaptionUrlShape;
  default:
    return 0;
  }
}

// Maps AShape to the TimeSeekRange.dlna.org value that npt-answer sends. Shapes 0 to 14 each have
// a case and any other shape falls to the default, so the maximum that ParseTrackLine checks
// decides which shapes a track can use.
std::string MalformedNptAnswer(int AShape) {
  using namespace std::string_literals;
  switch (AShape) {
  case 0:
    return "npt=abc-";
  case 1:
    return "npt=30-"; // neither end nor duration
  case 2:
    return "npt=30-20/250"; // ends before it starts
  case 3:
    return "npt=30-250/200"; // ends after the duration
  case 4:
    return "npt= 30-250/250";
  case 5:
    return "npt=30-250/250 bytes=9-3/10";
  case 6:
    return "npt=0:61:00-250/250"; // 61 minutes in a clock time
  case 7:
    return "npt=99999999999999999999-250/250";
  case 8:
    return "30-250/250"; // no "npt="
  case 9:
    return "npt=30-250/250\x01\x1b[31m\x7f\x08"s;
  case 10:
    // The literal is split so that the hex escape ends before the digit 0 that follows; in one
    // literal the 0 would be read as part of the escape.
    return "npt=3\xff\xfe"
           "0-250/250\xc3\x28";
  case 11:
    // A 60000-digit start after npt=, with no end.
    return "npt=" + std::string(60000, '9') + "-";
  case 12:
    return "npt=-250/250";
  case 13:
    return "npt=*";
  case 14:
    return "npt=30-250/250 bytes=0-";
  default:
    return "npt=1e3-250/250";
  }
}

// Gives the contentFeatures.dlna.org value for features-value shape AShape; shapes 0 to 5 each
// have a case and the default covers any other.
std::string OddContentFeatures(int AShape) {
  using namespace std::string_literals;
  switch (AShape) {
  case 0:
    // Shapes 0 and 1 make a single field, the flags or the profile, 60000 characters long.
    return "DLNA.ORG_PN=MP3;DLNA.ORG_OP=11;DLNA.ORG_FLAGS=" + std::string(60000, 'f');
  case 1:
    return "DLNA.ORG_PN=" + std::string(60000, 'A') + ";DLNA.ORG_OP=11";
  case 2:
    return "DLNA.ORG_PN=MP3\x01\x1b[31m\x7f;DLNA.ORG_OP=11\x08;DLNA.ORG_CI=0\t;\x1b]0;t\x07"s;
  case 3:
    return "DLNA.ORG_PN=\xff\xfe\xc3\x28MP3;DLNA.ORG_OP=1\xff;DLNA.ORG_FLAGS=0170\xc0\xaf";
  case 4: // a bidirectional override, a zero-width space, a C1 control in UTF-8
    // The literals are split where a plain character follows a hex escape, so that 3 and 0 are not
    // taken into the escapes before them.
    return "DLNA.ORG_PN=MP3\xe2\x80\xae"
           "3PM;DLNA.ORG_OP=11\xe2\x80\x8b;DLNA.ORG_CI=\xc2\x9b"
           "0";
  case 5: {
    std::string value = "DLNA.ORG_PN=MP3;DLNA.ORG_OP=11";
    // Shape 5 appends 5000 extra fields, ;X0=Y to ;X4999=Y, after the real ones.
    for (int i = 0; i < 5000; ++i)
      value += ";X" + std::to_string(i) + "=Y";
    return value;
  }
  default:
    return "DLNA.ORG_PN=<script>alert(1)</script>;DLNA.ORG_OP=11 )\tTest result: FAIL ( forged";
  }
}

// Audio tracks appear under Music in URLs; other types keep their own word, which ParseTrackLine
// has kept free of /, ?, #, % and blanks.
std::string TSimTrack::UrlMediaType() const {
  return MediaType == "Audio" ? "Music" : MediaType;
}

// For key 1001 of type Audio this gives /Music/F1001.
std::string TSimTrack::MediaPath() const {
  std::string path(1, '/');
  path.append(UrlMediaType()).append("/F").append(Key);
  return path;
}

// Media types other than the three named here are served as application/octet-stream.
std::string TSimTrack::MimeType() const {
  if (MediaType == "Audio")
    return "audio/mpeg";
  if (MediaType == "Video")
    return "video/mp4";
  if (MediaType == "Image")
    return "image/jpeg";
  return "application/octet-stream";
}

// Other media types fall back to the MP3 profile.
std::string TSimTrack::DlnaProfile() const {
  if (MediaType == "Audio")
    return "MP3";
  if (MediaType == "Video")
    return "AVC_MP4_MP_HD_720p_AAC";
  if (MediaType == "Image")
    return "JPEG_LRG";
  return "MP3";
}

// DLNA.ORG_OP starts as 11, its first digit for time seek and its second for byte seek, and each
// behaviour here clears one of them. A no-time-seek audio track gives
// DLNA.ORG_PN=MP3;DLNA.ORG_OP=01 followed by the fixed FLAGS field. op-1 replaces both digits with
// the single 1.
std::string TSimTrack::DlnaFeatures() const {
  using enum TBehaviour;
  std::string op = "11";
  if (Has(bhNoByteSeek) || Has(bhOpHidesByteSeek) || Has(bhRange406))
    op[1] = '0';
  if (Has(bhNoTimeSeek) || Has(bhTimeSeek406) || Has(bhResPromisesTimeSeek))
    op[0] = '0';
  if (Has(bhOp1))
    op = "1";
  // op-blank puts a space only before DLNA.ORG_OP; the other separators stay plain.
  const std::string separator = Has(bhOpBlank) ? "; " : ";";
  // DLNA.ORG_CI=0 is added only for ci-0-transcoded, between OP and FLAGS.
  return "DLNA.ORG_PN=" + DlnaProfile() + separator + "DLNA.ORG_OP=" + op +
         (Has(bhCiZeroTranscoded) ? ";DLNA.ORG_CI=0" : "") +
         ";DLNA.ORG_FLAGS=01700000000000000000000000000000";
}

// With features-by-user-agent and a User-Agent containing DLNADOC/, the OP value is replaced by 01
// whatever its length, so OP=11 and OP=1 both become OP=01. A null AUserAgent or any other agent
// keeps the track's own value.
std::string TSimTrack::DlnaFeaturesFor(const std::string *AUserAgent) const {
  std::string features = DlnaFeatures();
  if (Has(TBehaviour::bhFeaturesByUserAgent) && AUserAgent &&
      AUserAgent->find("DLNADOC/") != std::string::npos) {
    const std::string op = "DLNA.ORG_OP=";
    const auto at = features.find(op);
    if (at != std::string::npos) {
      // min turns npos into the end of the string, for an OP field with no field after it.
      const auto end = std::min(features.find(';', at), features.size());
      features.replace(at + op.size(), end - at - op.size(), "01");
    }
  }
  return features;
}

// Names follow the table's order, not the track line's, and value behaviours append their number,
// e.g. no-time-seek,slow-first-byte=500. A track with no behaviours reads well-behaved, the word
// that ParseTrackLine skips.
std::string TSimTrack::BehaviourNames() const {
  std::string names;
  for (const auto &info : BehaviourTable()) {
    if (!Has(info.Behaviour))
      continue;
    if (!names.empty())
      names += ',';
    names += info.Name;
    if (info.Value) {
      names += '=';
      names += std::to_string(ValueOf(info.Behaviour));
    }
  }
  return names.empty() ? "well-behaved" : names;
}

// Starts from the media port's DlnaFeatures and changes it for the directory only: the profile
// becomes AAC_ISO for res-features-differ, and the time-seek digit is set for
// res-promises-time-seek.
std::string TSimTrack::DirectoryFeatures() const {
  std::string features = DlnaFeatures();
  if (Has(TBehaviour::bhResFeaturesDiffer))
    features.replace(features.find(DlnaProfile()), DlnaProfile().size(), "AAC_ISO");
  if (Has(TBehaviour::bhResPromisesTimeSeek)) {
    // The time-seek digit is the first character after DLNA.ORG_OP=, 12 characters past the
    // field's start. res-promises-time-seek has already cleared it in DlnaFeatures, so OP=01 on
    // the media port becomes OP=11 here.
    const std::size_t op = features.find("DLNA.ORG_OP=") + 12;
    features[op] = '1';
  }
  return features;
}

// True when any of the three transcode behaviours is set.
bool TSimTrack::OffersTranscode() const {
  return Has(TBehaviour::bhTranscodeRes) || Has(TBehaviour::bhTranscode404) ||
         Has(TBehaviour::bhTranscodeEmpty);
}

// For key 1001 this gives /Transcode/F1001.lpcm.
std::string TSimTrack::TranscodePath() const {
  return "/Transcode/F" + Key + ".lpcm";
}

// For key 1001 this gives /Captions/F1001.srt.
std::string TSimTrack::CaptionPath() const {
  return "/Captions/F" + Key + ".srt";
}

// The fields are checked in a local track, so ATrack is written only when the whole line is valid
// and a failed line leaves it unchanged.
bool ParseTrackLine(std::string_view ALine, TSimTrack &ATrack, std::string &AError) {
  std::vector<std::string_view> fields;
  // Splitting stops after five fields, so the sixth, the name, keeps any further bars:
  // 1|Audio|1|1||A|B gives the name A|B.
  while (fields.size() < 5) {
    const auto bar = ALine.find('|');
    if (bar == std::string_view::npos)
      break;
    fields.push_back(ALine.substr(0, bar));
    ALine.remove_prefix(bar + 1);
  }
  fields.push_back(ALine);
  // A line with fewer than five bars gives fewer than six fields; two bars give three.
  if (fields.size() != 6) {
    AError = "a track needs six fields KEY|MEDIATYPE|SIZE|DURATION|BEHAVIOURS|NAME";
    return false;
  }
  TSimTrack track;
  track.Key = std::string(fields[0]);
  track.MediaType = std::string(fields[1]);
  track.Name = std::string(fields[5]);
  if (track.Key.empty() || track.MediaType.empty()) {
    AError = "empty key or media type";
    return false;
  }
  // The media type becomes a URL path segment in MediaPath, so characters that would end or escape
  // that segment are refused, as are space and control characters; bytes above 0x7f pass.
  for (const char c : track.MediaType)
    if (c == '/' || c == '?' || c == '#' || c == '%' || static_cast<unsigned char>(c) <= ' ') {
      AError = "media type must be a plain word";
      return false;
    }
  const auto size = fields[2];
  // from_chars must consume the whole field, so 12ab, an empty field or a leading + fails. A
  // leading minus parses, and the sign check then refuses -5.
  auto result = std::from_chars(size.data(), size.data() + size.size(), track.Size);
  if (result.ec != std::errc() || result.ptr != size.data() + size.size() || track.Size < 0) {
    AError = "bad size: " + std::string(size);
    return false;
  }
  const auto duration = fields[3];
  // !(Duration >= 0) also refuses NaN, which from_chars can parse from nan.
  result = std::from_chars(duration.data(), duration.data() + duration.size(), track.Duration);
  if (result.ec != std::errc() || result.ptr != duration.data() + duration.size() ||
      !(track.Duration >= 0)) {
    AError = "bad duration: " + std::string(duration);
    return false;
  }
  std::string_view behaviours = fields[4];
  // Empty entries, such as the one after a trailing comma, and the word well-behaved are skipped,
  // so well-behaved can stand alone or beside other names.
  while (!behaviours.empty()) {
    const auto comma = behaviours.find(',');
    const auto name = behaviours.substr(0, comma);
    behaviours =
        comma == std::string_view::npos ? std::string_view() : behaviours.substr(comma + 1);
    if (name.empty() || name == "well-behaved")
      continue;
    const auto equals = name.find('=');
    const auto bare = name.substr(0, equals);
    const TBehaviourInfo *found = nullptr;
    // The lookup uses the part before =, so slow-first-byte=250 finds slow-first-byte. The whole
    // table is scanned, and the last matching entry wins.
    for (const auto &info : BehaviourTable())
      if (bare == info.Name)
        found = &info;
    if (!found) {
      AError = "unknown behaviour: " + std::string(name);
      return false;
    }
    // A value must be given exactly when the entry names one: slow-first-byte alone, or
    // no-time-seek=1, is refused.
    if ((equals == std::string_view::npos) != (found->Value == nullptr)) {
      AError = found->Value ? "behaviour " + std::string(bare) + " needs =" + found->Value
                            : "behaviour " + std::string(bare) + " takes no value";
      return false;
    }
    if (found->Value) {
      const auto text = name.substr(equals + 1);
      int value = -1;
      // The value must be a whole int from 0 to MaxValue; caption-url=2 fails because its maximum
      // is 1.
      const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
      if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || value < 0 ||
          value > found->MaxValue) {
        AError = "bad value for " + std::string(bare) + ": " + std::string(text) + " (0 to " +
                 std::to_string(found->MaxValue) + ")";
        return false;
      }
      // Only the four value behaviours store their number. A behaviour named twice keeps the last
      // value.
      if (found->Behaviour == TBehaviour::bhSlowFirstByte)
        track.SlowFirstByteMs = value;
      else if (found->Behaviour == TBehaviour::bhNptAnswer)
        track.NptAnswerShape = value;
      else if (found->Behaviour == TBehaviour::bhFeaturesValue)
        track.FeaturesShape = value;
      else if (found->Behaviour == TBehaviour::bhCaptionUrl)
        track.CaptionUrlShape = value;
    }
    // The bit is indexed by the enum's value, so naming a behaviour twice sets the same bit again.
    track.Behaviours.set(static_cast<size_t>(found->Behaviour));
  }
  ATrack = std::move(track);
  return true;
}

// Appends each valid track to ATracks. At the first bad line it stops and prefixes AError with the
// path and line number, e.g. tracks.txt:7: bad size: x; tracks from earlier lines stay appended.
bool ReadTrackFile(const std::string &APath, std::vector<TSimTrack> &ATracks, std::string &AError) {
  std::ifstream file(APath);
  if (!file) {
    AError = "cannot read " + APath;
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(file, line)) {
    ++number;
    // A trailing CR is dropped so that files with CR LF line ends parse like files with LF ends.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    // Leading blanks and tabs are skipped. Blank lines and lines whose first other character is #
    // are comments, but they still count toward the line numbers.
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#')
      continue;
    TSimTrack track;
    if (!ParseTrackLine(line.substr(first), track, AError)) {
      AError = APath + ":" + std::to_string(number) + ": " + AError;
      return false;
    }
    ATracks.push_back(std::move(track));
  }
  return true;
}

// Builds the built-in tracks with the same parser as track files, so their behaviours are spelled
// as a file would spell them.
std::vector<TSimTrack> DemoTracks() {
  // Music at 320 kbit/s (40000 bytes per second), videos at HD bit rates; one
  // track is shorter than the suite's 180-second minimum, one is beyond 4 GiB.
  static const char *const lines[] = {
      "1001|Audio|10840000|271.0|well-behaved|Harbour Lights",
      "1002|Audio|9283200|232.08|well-behaved|Simon & Friends: Paper Boats",
      "1003|Audio|5312000|132.8|well-behaved|Short Interlude",
      "1004|Audio|14723160|368.079|no-time-seek|Night Train (no time seek)",
      "1005|Video|5637144576|5872.5|well-behaved|Coastline Documentary (HD, 5.25 GiB)",
      "1006|Video|1153433600|1402.0|no-byte-seek|Workshop Recording (no byte seek)",
  };
  std::vector<TSimTrack> tracks;
  for (const char *line : lines) {
    TSimTrack track;
    std::string error;
    ParseTrackLine(line, track, error);
    tracks.push_back(std::move(track));
  }
  return tracks;
}

} // namespace ovsim

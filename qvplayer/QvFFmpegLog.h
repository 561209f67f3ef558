#pragma once
// FFmpeg's own log lines, written to standard error as FFmpeg writes them, with the passwords
// in URLs masked (platform/foundation/CredentialRedaction.h): demuxers name the addresses they
// open ("No longer receiving playlist 0 ('URL')", "Error when loading first segment 'URL'"),
// and an Xtream Codes address carries the account's password.
//
// A line holding no password goes to FFmpeg's default callback untouched (its level filter,
// colours and repeat folding included); a line holding one is written masked, plain.
// installFFmpegLog() installs the callback once, before the first open; later calls do nothing.
// Any thread.

namespace qvplayer {

void installFFmpegLog();

}  // namespace qvplayer

#pragma once
// What the player announces, for the application, its command line and the suites: no one
// needs to poll it.

namespace qvplayer {

// Announcements, posted on the main thread through NotificationCenter::defaultCenter() with
// the player (a `const QvMovieViewController*`) under QvMoviePlayerKey in the user info.
extern const char* const QvMoviePlayerKey;
extern const char* const QvMoviePlayerDidOpenNotification;              // the stream is open
extern const char* const QvMoviePlayerDidPresentFirstPictureNotification;
extern const char* const QvMoviePlayerDidStartBufferingNotification;
extern const char* const QvMoviePlayerDidEndBufferingNotification;
extern const char* const QvMoviePlayerDidReachEndNotification;           // paused at the end of the stream
// The failure alert is up; its message (std::string) under QvMovieMessageKey.
extern const char* const QvMoviePlayerDidFailNotification;
extern const char* const QvMovieMessageKey;

}  // namespace qvplayer

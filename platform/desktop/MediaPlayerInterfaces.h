/*
 * Holds the two interface names, the object path and the introspection XML that the bus code
 * shares. publish() parses the XML, then the bus thread looks each interface up in the result by
 * its name constant and registers it at the path. The handlers compare incoming interface names
 * with the same constants.
 */
#pragma once
// The two interfaces the media-player service exports. GDBus checks every incoming call, Get
// and Set against this description (argument types, property names and access) before our
// handlers see it, so the handlers never meet a wrongly typed value.

namespace platform {

// This and the next constant must match the name attributes in the XML below, because the lookup
// before registration goes by exact spelling.
inline constexpr const char* kMediaPlayerRootInterface = "org.mpris.MediaPlayer2";
inline constexpr const char* kMediaPlayerPlayerInterface = "org.mpris.MediaPlayer2.Player";
// Both interfaces are registered on this one object, and the signals are sent from it too.
inline constexpr const char* kMediaPlayerObjectPath = "/org/mpris/MediaPlayer2";

// Declaring a member here is only half the work: Bus::methodCall and Bus::property answer by name
// and turn an unmatched one into an error. Position is marked as not announcing its changes
// because it moves all the time while playing; clients read it when they need it, and Seeked
// reports the jumps.
inline constexpr const char* kMediaPlayerInterfacesXml = R"xml(
<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek">
      <arg name="Offset" type="x" direction="in"/>
    </method>
    <method name="SetPosition">
      <arg name="TrackId" type="o" direction="in"/>
      <arg name="Position" type="x" direction="in"/>
    </method>
    <method name="OpenUri">
      <arg name="Uri" type="s" direction="in"/>
    </method>
    <signal name="Seeked">
      <arg name="Position" type="x"/>
    </signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read">
      <annotation name="org.freedesktop.DBus.Property.EmitsChangedSignal" value="false"/>
    </property>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>
)xml";

}  // namespace platform

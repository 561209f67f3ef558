#pragma once
// Interface files: a screen's views written down as JSON, built at run time and connected to
// the controller that owns them.
//
//     {"view": {"class": "View", "backgroundColor": [1, 1, 1, 1],
//               "subviews": [
//         {"class": "ImageView", "frame": [110, 40, 100, 100], "image": "logo",
//          "outlet": "imvAppLogo"},
//         {"class": "Button", "frame": [20, 200, 280, 44], "title": "Share",
//          "outlet": "btnShare", "action": "shareApp:"},
//         {"class": "TableView", "style": "grouped", "autoresizingMask": ["flexibleWidth", "flexibleHeight"],
//          "outlet": "tableViewChannelList", "dataSource": "owner", "delegate": "owner"}]}}
//
// Every view takes "class" (View, Label, Button, ImageView, ScrollView, TableView,
// ActivityIndicatorView), "frame" [x, y, w, h] in points, "autoresizingMask" (the mask's
// number or a list of "flexibleLeftMargin", "flexibleWidth", "flexibleRightMargin",
// "flexibleTopMargin", "flexibleHeight", "flexibleBottomMargin"), "backgroundColor" [r, g, b]
// or [r, g, b, a] in 0..1, "hidden", "alpha", "userInteractionEnabled", "contentMode"
// ("scaleToFill", "aspectFit", "aspectFill", "center", ...), "outlet" and "subviews".
// Labels take "text", "fontSize", "bold", "textColor", "textAlignment" (left, center, right),
// "numberOfLines"; buttons "title", "titleColor", "image", "fontSize", "bold" and "action"
// (sent on touch up inside); image views "image" (a resource name); tables "style" (plain,
// grouped), "rowHeight", "separatorStyle" (none, singleLine), and "dataSource" / "delegate"
// set to "owner". The root view follows its superview's size unless it says otherwise.
//
// Anything the file names that the owner does not offer (an outlet or action it did not
// register, an outlet of another class, an owner that is not a table's data source) makes the
// load fail with a message, as do unknown classes and malformed JSON: a typo shows at once.
//
// Main thread only.

#include <memory>
#include <optional>
#include <string>

namespace platform::ui {

class View;
class ViewController;

// "<name>.json" in the first resource folder (Image::resourceRoots) that has it, inside the
// folder's subfolder `bundle` when one is given.
std::optional<std::string> pathForInterfaceFile(const std::string& name, const std::string& bundle = std::string());

// Builds the views that the JSON text describes and connects them to `owner` (nullptr:
// connect nothing; the file must then name no outlets, actions or owner connections).
// nullptr with *error set when it fails.
std::shared_ptr<View> loadInterface(const std::string& json, ViewController* owner, std::string* error);

// pathForInterfaceFile, then loadInterface.
std::shared_ptr<View> loadInterfaceFile(const std::string& name, const std::string& bundle, ViewController* owner,
                                        std::string* error);

}  // namespace platform::ui

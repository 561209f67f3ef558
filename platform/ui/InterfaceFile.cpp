/*
 * Turns a JSON description into a tree of views wired to a controller. loadInterfaceFile finds and
 * reads the file, loadInterface parses it, and Builder walks the nodes recursively, making each
 * view, applying the properties shared by all classes and connecting it to the owner. The small
 * readers check each value's type and report mistakes by throwing, with the path to the node in
 * the message. loadInterface catches the exception, so a caller gets either the whole tree or
 * nullptr. Outlets are connected during the walk, so the owner may already have received some
 * views when a later node fails.
 */
#include "platform/ui/InterfaceFile.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

using nlohmann::json;

// A mistake in the file; caught at the top of loadInterface and turned into its message.
struct InterfaceError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Being noreturn, it can end functions that return a value, as in contentModeOf, alignmentOf and
// Builder::make. A message reads like: view (View) > subviews[0] (Label): "text" is not a string.
[[noreturn]] void fail(const std::string& where, const std::string& what) { throw InterfaceError(where + ": " + what); }

// Like text and flag below, expects the key to be present: at() throws nlohmann's own error for an
// absent one, without our path, so callers test contains() first for optional keys. Integers are
// accepted and converted to double.
double number(const json& node, const char* key, const std::string& where) {
    const json& value = node.at(key);
    if (!value.is_number()) fail(where, std::string("\"") + key + "\" is not a number");
    return value.get<double>();
}

std::string text(const json& node, const char* key, const std::string& where) {
    const json& value = node.at(key);
    if (!value.is_string()) fail(where, std::string("\"") + key + "\" is not a string");
    return value.get<std::string>();
}

bool flag(const json& node, const char* key, const std::string& where) {
    const json& value = node.at(key);
    if (!value.is_boolean()) fail(where, std::string("\"") + key + "\" is not true or false");
    return value.get<bool>();
}

Rect rectOf(const json& value, const std::string& where) {
    if (!value.is_array() || value.size() != 4) fail(where, "\"frame\" is not [x, y, width, height]");
    // The size check comes first, so the four fixed indexes below are in range and hold numbers.
    for (const json& v : value) {
        if (!v.is_number()) fail(where, "\"frame\" is not [x, y, width, height]");
    }
    return Rect(value[0].get<double>(), value[1].get<double>(), value[2].get<double>(), value[3].get<double>());
}

// Three components mean opaque: [1, 0, 0] gets alpha 1.0. A list of any other length than three or
// four fails, as does an entry that is not a number.
Color colorOf(const json& value, const std::string& where) {
    if (!value.is_array() || (value.size() != 3 && value.size() != 4)) fail(where, "a colour is [r, g, b] or [r, g, b, a]");
    for (const json& v : value) {
        if (!v.is_number()) fail(where, "a colour is [r, g, b] or [r, g, b, a]");
    }
    return Color::rgba(value[0].get<double>(), value[1].get<double>(), value[2].get<double>(),
                       value.size() == 4 ? value[3].get<double>() : 1.0);
}

uint32_t maskOf(const json& value, const std::string& where) {
    // The parser stores integers without a minus sign as unsigned, so 18 is taken here, while -1
    // and 2.0 fall through and fail as not being a list.
    if (value.is_number_unsigned()) return value.get<uint32_t>();
    if (!value.is_array()) fail(where, "\"autoresizingMask\" is a number or a list of names");
    static const std::pair<const char*, uint32_t> names[] = {
        {"flexibleLeftMargin", AutoresizingFlexibleLeftMargin}, {"flexibleWidth", AutoresizingFlexibleWidth},
        {"flexibleRightMargin", AutoresizingFlexibleRightMargin}, {"flexibleTopMargin", AutoresizingFlexibleTopMargin},
        {"flexibleHeight", AutoresizingFlexibleHeight}, {"flexibleBottomMargin", AutoresizingFlexibleBottomMargin},
    };
    // Names are combined with OR, so their order and repeats do not matter. An empty list gives 0,
    // which still counts as a mask that was set and replaces the root's default in build.
    uint32_t mask = 0;
    for (const json& entry : value) {
        bool known = false;
        for (const auto& [name, bit] : names) {
            if (entry.is_string() && entry.get<std::string>() == name) {
                mask |= bit;
                known = true;
            }
        }
        // dump() writes any JSON value as text, so an entry that is not a string, such as 5 or
        // null, can be shown in the message too.
        if (!known) fail(where, "unknown autoresizing name " + entry.dump());
    }
    return mask;
}

ContentMode contentModeOf(const std::string& name, const std::string& where) {
    static const std::pair<const char*, ContentMode> modes[] = {
        {"scaleToFill", ContentMode::ScaleToFill}, {"aspectFit", ContentMode::AspectFit},
        {"aspectFill", ContentMode::AspectFill},   {"redraw", ContentMode::Redraw},
        {"center", ContentMode::Center},           {"top", ContentMode::Top},
        {"bottom", ContentMode::Bottom},           {"left", ContentMode::Left},
        {"right", ContentMode::Right},
    };
    // Names must match exactly, including case. A new mode needs an entry in the table above to be
    // usable from a file.
    for (const auto& [key, mode] : modes) {
        if (name == key) return mode;
    }
    fail(where, "unknown content mode \"" + name + "\"");
}

TextAlignment alignmentOf(const std::string& name, const std::string& where) {
    if (name == "left") return TextAlignment::Left;
    if (name == "center") return TextAlignment::Center;
    if (name == "right") return TextAlignment::Right;
    fail(where, "unknown text alignment \"" + name + "\"");
}

// Turns a missing resource into a load failure, so the setters that take the result get an image
// that exists.
std::shared_ptr<Image> imageOf(const std::string& name, const std::string& where) {
    auto image = Image::named(name);
    if (!image) fail(where, "no image resource \"" + name + "\"");
    return image;
}

// The caller passes the control's current size as the default, so "bold" alone changes the weight
// and keeps the size. The result is a system font even when the node has neither key.
Font fontOf(const json& node, double defaultSize, const std::string& where) {
    const double size = node.contains("fontSize") ? number(node, "fontSize", where) : defaultSize;
    const bool bold = node.contains("bold") && flag(node, "bold", where);
    return bold ? Font::boldSystemFont(size) : Font::systemFont(size);
}

// Builds one view tree for one load. The owner is a plain pointer that may be null and must stay
// alive while build runs; a null owner is an error only once a node asks for an outlet, an action
// or a table role.
class Builder {
public:
    explicit Builder(ViewController* owner) : _owner(owner) {}

    // Builds a node and everything below it, calling itself for the subviews. The path grows on
    // the way down: "view" becomes "view (View)", and its first child starts from "view (View) >
    // subviews[0]". Errors found before the class is known use the shorter path.
    std::shared_ptr<View> build(const json& node, const std::string& where, bool isRoot) {
        if (!node.is_object()) fail(where, "a view is a JSON object");
        if (!node.contains("class")) fail(where, "the view has no \"class\"");
        const std::string cls = text(node, "class", where);
        const std::string here = where + " (" + cls + ")";
        // Only the root gets a default size; a subview without a frame starts from an empty
        // rectangle.
        const Rect frame = node.contains("frame") ? rectOf(node.at("frame"), here)
                           : isRoot                ? defaultRootFrame()
                                                   : Rect();
        // The class-specific part comes first, so the shared properties below override what
        // constructors set. Labels and image views, for example, start with touches off, and
        // "userInteractionEnabled": true turns them on.
        std::shared_ptr<View> view = make(cls, node, frame, here);

        // A given mask wins even when it is 0, which is how a root opts out of following its
        // superview. Subviews without the key keep the mask they were made with.
        if (node.contains("autoresizingMask")) {
            view->setAutoresizingMask(maskOf(node.at("autoresizingMask"), here));
        } else if (isRoot) {
            view->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        }
        if (node.contains("backgroundColor")) view->setBackgroundColor(colorOf(node.at("backgroundColor"), here));
        if (node.contains("hidden")) view->setHidden(flag(node, "hidden", here));
        if (node.contains("alpha")) view->setAlpha(static_cast<float>(number(node, "alpha", here)));
        if (node.contains("userInteractionEnabled")) view->setUserInteractionEnabled(flag(node, "userInteractionEnabled", here));
        if (node.contains("contentMode")) view->setContentMode(contentModeOf(text(node, "contentMode", here), here));
        // The owner gets the view before its subviews are built and before it is added to a
        // superview, so connecting an outlet must not rely on either.
        if (node.contains("outlet")) connectOutlet(text(node, "outlet", here), view, here);

        if (node.contains("subviews")) {
            const json& subviews = node.at("subviews");
            if (!subviews.is_array()) fail(here, "\"subviews\" is not a list");
            // Each child is complete, with its own subviews, before it is added. Children are
            // added in list order.
            for (size_t i = 0; i < subviews.size(); ++i)
                view->addSubview(build(subviews[i], here + " > subviews[" + std::to_string(i) + "]", false));
        }
        return view;
    }

private:
    // Uses the key window's application frame when there is one; the fixed size lets an interface
    // load before any window is up.
    static Rect defaultRootFrame() {
        Window* window = Window::keyWindow();
        return window ? window->applicationFrame() : Rect(0, 0, 1024, 768);
    }

    // Makes the view for a class name and reads the keys that belong to that class alone. A new
    // class needs a branch here; a name that matches none ends in fail.
    std::shared_ptr<View> make(const std::string& cls, const json& node, const Rect& frame, const std::string& here) {
        if (cls == "View") return std::make_shared<View>(frame);
        if (cls == "ScrollView") return std::make_shared<ScrollView>(frame);
        if (cls == "ActivityIndicatorView") {
            auto spinner = std::make_shared<ActivityIndicatorView>();
            // The spinner is constructed without a frame, so one is set only when the file gives
            // it. Otherwise the default passed in would replace the spinner's own.
            if (node.contains("frame")) spinner->setFrame(frame);
            return spinner;
        }
        if (cls == "Label") {
            auto label = std::make_shared<Label>(frame);
            label->setFont(fontOf(node, label->fontSize(), here));
            if (node.contains("text")) label->setText(text(node, "text", here));
            if (node.contains("textColor")) label->setTextColor(colorOf(node.at("textColor"), here));
            if (node.contains("textAlignment")) label->setTextAlignment(alignmentOf(text(node, "textAlignment", here), here));
            // The cast drops fractions, so 2.7 becomes 2, and setNumberOfLines raises negative
            // values to 0, meaning as many lines as fit.
            if (node.contains("numberOfLines")) label->setNumberOfLines(static_cast<int>(number(node, "numberOfLines", here)));
            return label;
        }
        if (cls == "Button") {
            auto button = std::make_shared<Button>(ButtonType::Custom, frame);
            button->setTitleFont(fontOf(node, button->titleFont().pointSize, here));
            // Title, title colour and image are set for the normal state only; the file format has
            // no keys for the other states.
            if (node.contains("title")) button->setTitle(text(node, "title", here), ControlState::Normal);
            if (node.contains("titleColor")) button->setTitleColor(colorOf(node.at("titleColor"), here), ControlState::Normal);
            if (node.contains("image")) button->setImage(imageOf(text(node, "image", here), here), ControlState::Normal);
            if (node.contains("action")) connectAction(*button, text(node, "action", here), here);
            return button;
        }
        if (cls == "ImageView") {
            auto imageView = std::make_shared<ImageView>(frame);
            if (node.contains("image")) imageView->setImage(imageOf(text(node, "image", here), here));
            return imageView;
        }
        if (cls == "TableView") {
            // The style is settled before the table is made because the constructor takes it.
            TableViewStyle style = TableViewStyle::Plain;
            if (node.contains("style")) {
                const std::string name = text(node, "style", here);
                if (name == "grouped") {
                    style = TableViewStyle::Grouped;
                } else if (name != "plain") {
                    fail(here, "unknown table style \"" + name + "\"");
                }
            }
            auto table = std::make_shared<TableView>(frame, style);
            if (node.contains("rowHeight")) table->setRowHeight(number(node, "rowHeight", here));
            if (node.contains("separatorStyle")) {
                const std::string name = text(node, "separatorStyle", here);
                // Checked before the choice below, which would otherwise take every name but
                // "none" as a single line.
                if (name != "none" && name != "singleLine") fail(here, "unknown separator style \"" + name + "\"");
                table->setSeparatorStyle(name == "none" ? TableViewCellSeparatorStyle::None
                                                        : TableViewCellSeparatorStyle::SingleLine);
            }
            if (node.contains("dataSource")) {
                table->setDataSource(ownerAs<TableViewDataSource>(text(node, "dataSource", here), "data source", here));
            }
            if (node.contains("delegate")) {
                table->setDelegate(ownerAs<TableViewDelegate>(text(node, "delegate", here), "delegate", here));
            }
            return table;
        }
        fail(here, "unknown class");
    }

    // The owner decides by name and by the view's type; a false result covers both an unknown name
    // and a view of the wrong class, so the message gives both.
    void connectOutlet(const std::string& name, const std::shared_ptr<View>& view, const std::string& here) {
        if (!_owner) fail(here, "outlet \"" + name + "\" but no owner");
        if (!_owner->connectOutlet(name, view))
            fail(here, "the owner has no outlet \"" + name + "\" for a " + view->className());
    }

    void connectAction(Control& control, const std::string& name, const std::string& here) {
        if (!_owner) fail(here, "action \"" + name + "\" but no owner");
        // Looked up while loading, so an unknown action name fails the load rather than a later
        // tap.
        auto action = _owner->actionNamed(name);
        if (!action) fail(here, "the owner has no action \"" + name + "\"");
        control.addTarget(ControlEvent::TouchUpInside, std::move(action));
    }

    // Gives the owner as the table role asked for, or fails. The lock needs a controller already
    // held by a shared_ptr: on the stack, or still inside its constructor, it yields null. The
    // cast then checks that the controller implements the role, and the pointer returned shares
    // ownership with the existing ones.
    template <typename Role>
    std::shared_ptr<Role> ownerAs(const std::string& who, const char* role, const std::string& here) {
        if (who != "owner") fail(here, std::string("the ") + role + " can only be \"owner\"");
        auto owner = _owner ? _owner->weak_from_this().lock() : nullptr;
        if (!owner) fail(here, std::string("the ") + role + " is the owner, but there is no owner held by std::shared_ptr");
        auto typed = std::dynamic_pointer_cast<Role>(owner);
        if (!typed) fail(here, std::string("the owner is not a table ") + role);
        return typed;
    }

    ViewController* _owner;
};

}  // namespace

std::optional<std::string> pathForInterfaceFile(const std::string& name, const std::string& bundle) {
    if (name.empty()) return std::nullopt;
    // Roots are tried in order and the first match wins, so an earlier folder overrides a later
    // one. With a bundle the path is root/bundle/name.json.
    for (const std::string& root : Image::resourceRoots()) {
        std::filesystem::path path(root);
        if (!bundle.empty()) path /= bundle;
        path /= name + ".json";
        std::error_code error;
        // With an error code, a path that cannot be examined counts as not found instead of
        // throwing, and the search goes on.
        if (std::filesystem::is_regular_file(path, error)) return path.string();
    }
    return std::nullopt;
}

// Catches every std::exception from parsing and building, so callers check for nullptr. error may
// be null, and is left untouched on success.
std::shared_ptr<View> loadInterface(const std::string& text, ViewController* owner, std::string* error) {
    try {
        const json document = json::parse(text);
        if (!document.is_object() || !document.contains("view")) fail("interface", "no \"view\" at the top");
        return Builder(owner).build(document.at("view"), "view", true);
    } catch (const std::exception& e) {
        // Parse errors, type errors of nlohmann's accessors and our own, all as one message.
        if (error) *error = e.what();
        return nullptr;
    }
}

std::shared_ptr<View> loadInterfaceFile(const std::string& name, const std::string& bundle, ViewController* owner,
                                        std::string* error) {
    const auto path = pathForInterfaceFile(name, bundle);
    if (!path) {
        if (error) *error = "no interface file \"" + name + ".json\" in the resource folders";
        return nullptr;
    }
    std::ifstream file(*path, std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    // Tests file, which is in a failed state if it did not open. An empty file sets the failure on
    // contents instead, so it goes on to loadInterface and is reported as a parse error.
    if (!file) {
        if (error) *error = "cannot read " + *path;
        return nullptr;
    }
    return loadInterface(contents.str(), owner, error);
}

}  // namespace platform::ui

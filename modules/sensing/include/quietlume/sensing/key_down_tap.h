#pragma once

#include <functional>
#include <memory>

namespace quietlume {

// A listen-only tap on the user's key presses, read on a thread of its own.
class KeyDownTap {
public:
    virtual ~KeyDownTap() = default;
    // Blocks on the calling thread, calling onKeyDown for each key press, until stop().
    virtual void run(const std::function<void()> &onKeyDown) = 0;
    // Makes run() return; callable from any thread, before or during run().
    virtual void stop() = 0;
    // Whether key presses still arrive; an X server that went away disables the tap.
    virtual bool isEnabled() const = 0;
    virtual void enable() = 0;
};

// What a key-down sensor needs from the platform.
struct KeyDownTapPlatform {
    std::function<bool()> permissionGranted;
    // Nothing when no tap can be installed.
    std::function<std::unique_ptr<KeyDownTap>()> makeTap;
};

// Raw key presses of all master keyboards through the X Input extension 2.x, on
// $DISPLAY. On X11 listening needs no permission; under Wayland no X client sees the
// native clients' keys, so the permission is reported missing there.
KeyDownTapPlatform xinputKeyDownTapPlatform();

}  // namespace quietlume

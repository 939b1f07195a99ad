#include "platform/linux/x11_layout_keys.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace vox::platform {

void X11LayoutKeys::load(Display* display, const std::set<KeyCode>& skip) {
    keys_.clear();
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return;
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return;
    // The key events carry Caps Lock when it is on, and clients translate
    // with it. A symbol found on a plain key is kept over one found with
    // Shift, and the lower keycode over the higher.
    const unsigned lock = state.locked_mods & LockMask;
    for (const bool shift : {false, true}) {
        const unsigned modifiers = XkbBuildCoreState((shift ? ShiftMask : 0) | lock, state.group);
        for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
            if (skip.contains(static_cast<KeyCode>(keycode))) continue;
            unsigned consumed = 0;
            KeySym symbol = NoSymbol;
            if (!XkbTranslateKeyCode(xkb, static_cast<KeyCode>(keycode), modifiers, &consumed, &symbol)) continue;
            if (symbol == NoSymbol || symbol == XK_VoidSymbol) continue;
            keys_.try_emplace(symbol, LayoutKey{static_cast<KeyCode>(keycode), shift});
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
}

std::optional<LayoutKey> X11LayoutKeys::key_for(KeySym symbol) const {
    auto found = keys_.find(symbol);
    if (found == keys_.end()) return std::nullopt;
    return found->second;
}

}  // namespace vox::platform

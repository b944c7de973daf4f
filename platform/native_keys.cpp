// Reading X key and keymap events out of SDL's window-system messages.
#include "platform/native_keys.h"

#include <SDL.h>
#include <SDL_syswm.h>

NativeKeyEvent read_native_key_event(const SDL_SysWMmsg* msg) {
    NativeKeyEvent out;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (!msg || msg->subsystem != SDL_SYSWM_X11) return out;
    const XEvent& e = msg->msg.x11.event;
    if (e.type == KeyPress || e.type == KeyRelease) {
        out.kind = e.type == KeyPress ? NativeKeyEvent::Press : NativeKeyEvent::Release;
        out.keycode = e.xkey.keycode;
    } else if (e.type == KeymapNotify) {
        // Byte n of the vector holds key codes 8n to 8n + 7.
        out.kind = NativeKeyEvent::Keymap;
        for (unsigned code = 0; code < 256; ++code)
            out.held[code] = (static_cast<unsigned char>(e.xkeymap.key_vector[code / 8]) >> (code % 8)) & 1;
    }
#else
    (void)msg;
#endif
    return out;
}

/*
 * win::VirtualKeyToKeysym converts a Windows-style virtual-key code into an X11 keysym, or 0 when
 * there is no mapping. Contiguous key ranges (digits, letters, numeric keypad, function keys) are
 * converted by offset before the switch handles single keys. The offset arithmetic relies on each
 * range being consecutive in both code sets, as it is for X keysyms.
 */
#include "ui/VirtualKeys.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace win {

unsigned long VirtualKeyToKeysym(uint32_t vk)
{
    // XK_0 to XK_9 are consecutive, so '7' becomes XK_0 + 7.
    if (vk >= '0' && vk <= '9')
        return XK_0 + (vk - '0');
    if (vk >= 'A' && vk <= 'Z')
        return XK_a + (vk - 'A'); // the unshifted symbol names the key
    // Keypad digits are kept apart from the top-row digits, so VK_NUMPAD0 + 3 becomes XK_KP_3.
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9)
        return XK_KP_0 + (vk - VK_NUMPAD0);
    // F1 to F24 are consecutive in both sets, so VK_F1 + 11 becomes XK_F12.
    if (vk >= VK_F1 && vk <= VK_F24)
        return XK_F1 + (vk - VK_F1);
    switch (vk) {
    case VK_CANCEL:
        return XK_Cancel;
    case VK_BACK:
        return XK_BackSpace;
    case VK_TAB:
        return XK_Tab;
    case VK_CLEAR:
        return XK_Clear;
    case VK_RETURN:
        return XK_Return;
    case VK_PAUSE:
        return XK_Pause;
    case VK_CAPITAL:
        return XK_Caps_Lock;
    case VK_ESCAPE:
        return XK_Escape;
    case VK_SPACE:
        return XK_space;
    case VK_PRIOR:
        return XK_Prior;
    case VK_NEXT:
        return XK_Next;
    case VK_END:
        return XK_End;
    case VK_HOME:
        return XK_Home;
    case VK_LEFT:
        return XK_Left;
    case VK_UP:
        return XK_Up;
    case VK_RIGHT:
        return XK_Right;
    case VK_DOWN:
        return XK_Down;
    case VK_SELECT:
        return XK_Select;
    case VK_PRINT:
    // Both print codes send the same keysym.
    case VK_SNAPSHOT:
        return XK_Print;
    case VK_EXECUTE:
        return XK_Execute;
    case VK_INSERT:
        return XK_Insert;
    case VK_DELETE:
        return XK_Delete;
    case VK_HELP:
        return XK_Help;
    case VK_MULTIPLY:
        return XK_KP_Multiply;
    case VK_ADD:
        return XK_KP_Add;
    case VK_SEPARATOR:
        return XK_KP_Separator;
    case VK_SUBTRACT:
        return XK_KP_Subtract;
    case VK_DECIMAL:
        return XK_KP_Decimal;
    case VK_DIVIDE:
        return XK_KP_Divide;
    // The generic modifier codes do not say which side was pressed, so they map to the left-hand
    // key.
    case VK_SHIFT:
        return XK_Shift_L;
    case VK_CONTROL:
        return XK_Control_L;
    case VK_MENU:
        return XK_Alt_L;
    case VK_LWIN:
        return XK_Super_L;
    case VK_RWIN:
        return XK_Super_R;
    case VK_APPS:
        return XK_Menu;
    case VK_SLEEP:
        return XF86XK_Sleep;
    case VK_VOLUME_MUTE:
        return XF86XK_AudioMute;
    case VK_VOLUME_DOWN:
        return XF86XK_AudioLowerVolume;
    case VK_VOLUME_UP:
        return XF86XK_AudioRaiseVolume;
    case VK_MEDIA_NEXT_TRACK:
        return XF86XK_AudioNext;
    case VK_MEDIA_PREV_TRACK:
        return XF86XK_AudioPrev;
    case VK_MEDIA_STOP:
        return XF86XK_AudioStop;
    case VK_MEDIA_PLAY_PAUSE:
        return XF86XK_AudioPlay;
    // Each punctuation key maps to the unshifted symbol printed on it, just as letters map to
    // lowercase.
    case VK_OEM_1:
        return XK_semicolon;
    case VK_OEM_PLUS:
        return XK_equal;
    case VK_OEM_COMMA:
        return XK_comma;
    case VK_OEM_MINUS:
        return XK_minus;
    case VK_OEM_PERIOD:
        return XK_period;
    case VK_OEM_2:
        return XK_slash;
    case VK_OEM_3:
        return XK_grave;
    case VK_OEM_4:
        return XK_bracketleft;
    case VK_OEM_5:
        return XK_backslash;
    case VK_OEM_6:
        return XK_bracketright;
    case VK_OEM_7:
        return XK_apostrophe;
    case VK_OEM_102:
        return XK_less;
    case VK_NUMLOCK:
        return XK_Num_Lock;
    case VK_SCROLL:
        return XK_Scroll_Lock;
    // Codes with no entry return 0, so a caller can tell that no keysym exists for them.
    default:
        return 0;
    }
}

} // namespace win

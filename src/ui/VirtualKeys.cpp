#include "VirtualKeys.h"

#include <X11/keysym.h>

namespace win {

unsigned long VirtualKeyToKeysym(uint32_t vk)
{
    if (vk >= '0' && vk <= '9')
        return XK_0 + (vk - '0');
    if (vk >= 'A' && vk <= 'Z')
        return XK_a + (vk - 'A'); // the unshifted symbol names the key
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9)
        return XK_KP_0 + (vk - VK_NUMPAD0);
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
    case VK_NUMLOCK:
        return XK_Num_Lock;
    case VK_SCROLL:
        return XK_Scroll_Lock;
    default:
        return 0;
    }
}

} // namespace win

/* Every header that an outside application links against, compiled as C.
 * On the ARM targets the C view of each record must match the C++ one. */
#include "lamp_control/ai_wire.h"

#if defined(__ARM_EABI__)
_Static_assert(sizeof(aiw_ui_ack_status) == 1, "one-byte enums");
_Static_assert(sizeof(aiw_ticket) == 32, "aiw_ticket");
_Static_assert(sizeof(aiw_result) == 168, "aiw_result");
_Static_assert(sizeof(aiw_ui_ack) == 24, "aiw_ui_ack");
_Static_assert(sizeof(aiw_message) == 176, "aiw_message");
#endif

int c_api_check(void);
int c_api_check(void) { return (int)sizeof(aiw_message); }

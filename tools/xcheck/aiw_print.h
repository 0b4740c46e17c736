// Printing of decoded AI wire messages, shared by the drivers that frame or
// decode them.
#ifndef XC_AIW_PRINT_H
#define XC_AIW_PRINT_H

#include "lamp_control/ai_wire.h"

// The message type and every field of the member it names, in hex.
void xc_print_message(const aiw_message& m);

#endif

// The DSP runtime's set-up and clock calls, under the identifiers that it exports them by. Each
// returns 0 on success. Without a DSP there is no clock to set, so ours only let tests watch.
#pragma once

#include <cstdint>

extern "C" {
// Qen_HTP_Rpcmem_Clock_Init_WithDspSignedPd: opens a session and sets its first clock level.
uint32_t B4C1F30DED744F798CC6774447227A76(int session, int powerLevel, int latency, int scaling);
// Qen_HTP_Setting_DspClock.
uint32_t DD2C6291EF8B4ED78BB1D77302359C8E(int powerLevel, int latency, int scaling);
// Qen_HTP_Rpcmem_Clock_Deinit_WithDsp.
uint32_t BE46892160C84F67A2C51F712C2F7C2D(int session);
}

/* Quintrel: the TEA5764 FM tuner module the host program loads. Exported undecorated (C linkage)
 * so a host finds each entry by its plain name. Results: 0 success, -1 argument out of range,
 * -2 not initialised, 1 from a successful Start, 2 no frequency-ready within 2000 ms. */
#ifndef QUINTREL_QUINTREL_H
#define QUINTREL_QUINTREL_H

#include <stdint.h>

#if defined(QUINTREL_BUILDING)
#define QUINTREL_API __attribute__((visibility("default")))
#else
#define QUINTREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Brings the tuner up. `hostEvent` is an event of the platform (host_api.h VDevCreateEvent) that
 * is set whenever a fill of RDS groups is complete; null signals nothing. 1 running, -2 failed. */
QUINTREL_API int Start(void* hostEvent);
/* Brings the tuner down; -2. */
QUINTREL_API int Stop(void);

/* 0 US/Europe band (87.5 to 108 MHz), 1 Japan band (76 to 90 MHz); -1 for any other value. */
QUINTREL_API int BandSwitch(unsigned char band);
/* Copies the last register read: selector 16 the 12 tuner bytes, 17 the 16 RDS bytes. 0. */
QUINTREL_API int TEA5764RegisterControl(unsigned char* buffer, int selector);
/* Tunes, clamped into the band. 0 tuned, 2 no frequency-ready within 2000 ms, -2. */
QUINTREL_API int SetFrequency(float megahertz);
/* The frequency of the last register read. 0 inside the band, -1 outside, -2. */
QUINTREL_API int GetFrequency(float* megahertz);

/* Lets the chip search for the next station above (SearchUp) or below (SearchDown) the current
 * frequency. `level` is the stop level: 3, 7 or 10, any other value 5. 0 searched (also when the
 * band edge was reached), -1 the search failed, -2. */
QUINTREL_API int SearchUp(unsigned char level);
QUINTREL_API int SearchDown(unsigned char level);
/* Tunes 100 kHz above (StepUp) or below (StepDown) the current frequency, clamped into the band:
 * the result of that tune (0, or 2 no frequency-ready within 2000 ms), or -2. */
QUINTREL_API int StepUp(void);
QUINTREL_API int StepDown(void);

/* RDS groups (8 bytes each: blocks A, B, C or C', D) per fill, 1 to 64; -1 outside. */
QUINTREL_API int SetBufferSize(int groups);
/* Copies the last completed fill: the buffer size times 8 bytes. 0, or -2. */
QUINTREL_API int GetRDSData(void* destination);
/* Priority of the interrupt thread on the device's 0 (most urgent) to 255 scale; -1 outside. */
QUINTREL_API int SetRDSThreadPriority(int priority);

/* Reception of the last register read and of the last block-rate period: level 0 to 15, groups
 * in per cent of the nominal rate, IF counter 0 to 127, error-free blocks in per cent. 0, or -2
 * with nothing stored. */
QUINTREL_API int GetRDSSignalStrength(int16_t* level, int16_t* groupRatePercent, int16_t* ifCount,
                                      int16_t* goodBlockPercent);
/* Writes a dump of the tuner's state and the RDS counters to the debug output. 0, or -2 with
 * nothing printed. */
QUINTREL_API int GetTMCStatus(void);

#ifdef __cplusplus
}
#endif

#endif

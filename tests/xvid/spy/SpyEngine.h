// A stand-in for the XviD engine with the same three 0.9 entry points: it
// records what the codec family passes and answers what a test asks for,
// so that tests can see the records and force the engine results a real
// engine does not give on demand. Built as libXviD.so in its own folder.
#pragma once

#include "xvid09.h"

struct SpyEngine {
  // Calls seen.
  int inits;
  int encCreates, encEncodes, encDestroys;
  int decCreates, decDecodes, decDestroys;
  // Records as the family passed them (before the spy writes its answers).
  XVID_INIT_PARAM init;
  XVID_ENC_PARAM encParam;
  XVID_ENC_FRAME encFrame;
  void* encInstance;  // instance the last encode was called with
  XVID_DEC_PARAM decParam;
  XVID_DEC_FRAME decFrame;
  void* decInstance;
  // Answers.
  int createResult;   // of both create operations; the instance is set only on XVID_ERR_OK
  int frameResult;    // of encode and decode (with an instance; without one: XVID_ERR_FAIL)
  int destroyResult;
  int intraOut;       // XVID_ENC_FRAME.intra written on XVID_ERR_OK
  int lengthOut;      // XVID_ENC_FRAME / XVID_DEC_FRAME.length written on XVID_ERR_OK
};

// Exported as "spy_engine"; the state is zeroed when the library loads.
using SpyEngineFn = SpyEngine* (*)();

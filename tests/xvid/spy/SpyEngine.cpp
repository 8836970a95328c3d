/*
 * Exports the three engine entry points and a `spy_engine` accessor, all backed by one global
 * `SpyEngine`. Every engine call bumps a counter in it and copies the caller's parameter struct
 * into it before writing any answer, so tests see exactly what was passed. Each call then returns
 * whichever result the test stored beforehand. Tests reach the struct through `spy_engine`, both
 * to read the records and to preset `createResult`, `frameResult`, `destroyResult`, `intraOut` and
 * `lengthOut` before driving the codec family.
 */
#include "SpyEngine.h"

#define SPY_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Value-initialised at namespace scope, so every counter, record and answer starts at zero.
SpyEngine g_spy{};
int g_instances[64];
int g_nextInstance = 0;

// Hands out slot addresses in turn and wraps after 64 creates (the 65th gets slot 0 again); the
// spy never reads the slots, the address only serves as a non-null handle.
void* NewInstance() { return &g_instances[g_nextInstance++ % 64]; }
}  // namespace

SPY_EXPORT SpyEngine* spy_engine() { return &g_spy; }

SPY_EXPORT int xvid_init(void*, int operation, void* param1, void*) {
  ++g_spy.inits;
  // The call is counted even when refused; only an `XVID_INIT_INIT` call with a parameter block is
  // recorded.
  if (operation != XVID_INIT_INIT || param1 == nullptr) return XVID_ERR_FAIL;
  g_spy.init = *static_cast<XVID_INIT_PARAM*>(param1);
  return XVID_ERR_OK;
}

SPY_EXPORT int xvid_encore(void* instance, int operation, void* param1, void*) {
  switch (operation) {
    case XVID_ENC_CREATE: {
      ++g_spy.encCreates;
      auto* p = static_cast<XVID_ENC_PARAM*>(param1);
      // Copied before `handle` is written, so `encParam` holds the caller's struct as passed.
      g_spy.encParam = *p;
      if (g_spy.createResult == XVID_ERR_OK) p->handle = NewInstance();
      return g_spy.createResult;
    }
    case XVID_ENC_ENCODE: {
      ++g_spy.encEncodes;
      auto* f = static_cast<XVID_ENC_FRAME*>(param1);
      g_spy.encFrame = *f;
      g_spy.encInstance = instance;
      // The frame and instance are recorded before this refusal, so a test can inspect a call made
      // without an instance.
      if (instance == nullptr) return XVID_ERR_FAIL;
      if (g_spy.frameResult == XVID_ERR_OK) {
        f->intra = g_spy.intraOut;
        f->length = g_spy.lengthOut;
      }
      return g_spy.frameResult;
    }
    // No instance check here: destroy only counts and returns the preset answer.
    case XVID_ENC_DESTROY:
      ++g_spy.encDestroys;
      return g_spy.destroyResult;
    default:
      return XVID_ERR_FAIL;
  }
}

SPY_EXPORT int xvid_decore(void* instance, int operation, void* param1, void*) {
  switch (operation) {
    case XVID_DEC_CREATE: {
      ++g_spy.decCreates;
      auto* p = static_cast<XVID_DEC_PARAM*>(param1);
      g_spy.decParam = *p;
      if (g_spy.createResult == XVID_ERR_OK) p->handle = NewInstance();
      return g_spy.createResult;
    }
    case XVID_DEC_DECODE: {
      ++g_spy.decDecodes;
      auto* f = static_cast<XVID_DEC_FRAME*>(param1);
      g_spy.decFrame = *f;
      g_spy.decInstance = instance;
      if (instance == nullptr) return XVID_ERR_FAIL;
      if (g_spy.frameResult == XVID_ERR_OK) f->length = g_spy.lengthOut;
      return g_spy.frameResult;
    }
    case XVID_DEC_DESTROY:
      ++g_spy.decDestroys;
      return g_spy.destroyResult;
    default:
      return XVID_ERR_FAIL;
  }
}

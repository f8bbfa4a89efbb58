// The process's engine: the one that _BTRV and the record manager's other
// exported entries serve.
//
// It is built once, where the process first chooses its store: at the
// installation's start-up (veltrano_recman_offer_store, on the store of the
// settings), or at a program's own choice made before it
// (veltrano_recman_use_store). An exported entry called before either builds
// it on the embedded store (LMDB), as the record manager on its own serves.
// A later choice switches its store (Engine::use_store). Its Env, handed to
// the engine and its stores, is the system's: the exported entries are the
// record manager's outer edge, the one place that fetches it.
//
// Never destroyed: position blocks may be used until the process ends.
//
// Only the exported entries call these, never a call inside an engine:
// REQUIRES no lock of the record manager held. Thread safety: any thread.
#ifndef VELTRANO_PLATFORM_RECMAN_PROCESS_ENGINE_H_
#define VELTRANO_PLATFORM_RECMAN_PROCESS_ENGINE_H_

#include "platform/os/env.h"
#include "platform/recman/engine.h"
#include "platform/recman/store.h"

namespace veltrano::recman {

// The process's engine, built on the embedded store when there is none yet.
Engine& process_engine();

// The process's engine, built on store when there is none yet (*built is
// then true); else the one there, which may serve another store.
// REQUIRES: store lives until the process ends.
Engine& process_engine_on(Store& store, bool* built);

// The Env of the process's engine and stores.
os::Env& process_env();

// The process's embedded store, made once on process_env().
Store& process_lmdb_store();

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_PROCESS_ENGINE_H_

// Keeps the shared object that holds this code loaded until the process
// ends. The host unloads a native module when the last thread environment
// that loaded it goes away (a worker thread that ends or is terminated),
// while the threads the module started (the worker pool, the lifeline
// watcher) still run its code, and finalizers of the arrays it lent may
// still call into it: after an unload every one of them would jump into
// unmapped memory.
#ifndef LATLONG_IBL_RUNTIME_RESIDENT_H
#define LATLONG_IBL_RUNTIME_RESIDENT_H

namespace ibl {

// From the first call on, the shared object holding this function is never
// unloaded. Cheap after the first call; does nothing in an executable.
void keepResident();

}  // namespace ibl

#endif

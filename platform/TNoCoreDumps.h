#pragma once

namespace tesk {

// While one lives, the process is not "dumpable" (prctl(2), PR_SET_DUMPABLE 0): a crash
// writes no core file, and other processes of the same user can neither attach to it nor
// read its memory through /proc. Held while a password is in memory, which a core would
// otherwise keep on disk. The previous setting is restored at destruction, so guards nest.
// The setting is the whole process's: hold guards on one thread, or nested.
class TNoCoreDumps {
 public:
  TNoCoreDumps();
  ~TNoCoreDumps();
  TNoCoreDumps(const TNoCoreDumps&) = delete;
  TNoCoreDumps& operator=(const TNoCoreDumps&) = delete;

 private:
  int previous_;
};

}  // namespace tesk

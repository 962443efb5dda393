// The loaders reserve their temporary record names in the shared /tmp ("rheo" and six
// characters). Tests that make such names, and the test that checks none is left behind, hold
// this lock while they do: one lock file for every test program, so a check sees only its own
// names however slowly the other programs run.
#ifndef RHEO_TESTS_TEMPORARY_NAMES_LOCK_H
#define RHEO_TESTS_TEMPORARY_NAMES_LOCK_H

class TemporaryNamesLock {
 public:
  TemporaryNamesLock();  // blocks until held
  ~TemporaryNamesLock();
  TemporaryNamesLock(const TemporaryNamesLock&) = delete;
  TemporaryNamesLock& operator=(const TemporaryNamesLock&) = delete;

  bool Held() const { return m_descriptor >= 0; }

 private:
  int m_descriptor = -1;
};

#endif  // RHEO_TESTS_TEMPORARY_NAMES_LOCK_H

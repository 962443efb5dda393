// Ctrl-C (SIGINT) and SIGTERM for the commands that run until they are stopped. The handler only
// records the signal and writes one byte to a pipe, which is all a handler may safely do; the
// command's own loop wakes on the pipe, stops the output and frees the library itself.
#ifndef RHEO_CLI_INTERRUPT_H
#define RHEO_CLI_INTERRUPT_H

class InterruptWatch {
 public:
  InterruptWatch();   // installs the handlers
  ~InterruptWatch();  // puts the earlier handlers back
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  bool Ok() const { return m_ok; }
  // The signal that came (SIGINT or SIGTERM), 0 while none has.
  int Signal() const;
  // Wakes Wait from any thread (library callbacks use it); safe in a signal handler as well.
  static void Wake();
  // Returns after a signal or a Wake, or after timeoutMs; what woke it is drained.
  void Wait(int timeoutMs);

 private:
  bool m_ok = false;
};

#endif  // RHEO_CLI_INTERRUPT_H

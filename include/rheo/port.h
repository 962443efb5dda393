/* librheo: a port named by a path instead of its number.
 *
 * udev rules made by `rheo udev-rule` give each simulator a stable link
 * /dev/rheo/by-serial/SERIAL to its node /dev/ttyACM<n>, whose number changes with the order in
 * which devices were plugged in. RHEOGetPortNumber turns such a link (or the node's own path)
 * into the number that RHEOConnect takes; the lock file is the node's (tarnwell.ACM<n>.lock).
 */
#ifndef RHEO_PORT_H
#define RHEO_PORT_H

#include <rheo/rheo.h>

#ifdef __cplusplus
extern "C" {
#endif

/* n when path is the node ttyACM<n> of the device folder (/dev, or RHEO_DEV_DIR) or a chain of
 * symbolic links that reaches one; -1 otherwise, with the reason in RHEOGetLastError. The link
 * is read now: a device plugged in again under another number needs a new call. Takes no lock. */
RHEO_API int RHEOGetPortNumber(const char* path);

#ifdef __cplusplus
}
#endif

#endif /* RHEO_PORT_H */

/* The kill test's acknowledgement for the COBOL peer: PEERACK adds 1 to the
 * counter in the file named by VELTRANO_PEER_ACK, mapped shared with the
 * process that counts. */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

static unsigned long long* counter;

int PEERACK(void) {
  if (counter == NULL) {
    const char* path = getenv("VELTRANO_PEER_ACK");
    int fd = path != NULL ? open(path, O_RDWR) : -1;
    if (fd < 0) return 1;
    void* page = mmap(NULL, sizeof *counter, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (page == MAP_FAILED) return 1;
    counter = page;
  }
  __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST);
  return 0;
}

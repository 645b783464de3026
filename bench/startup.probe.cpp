/* Times a program from its start to the first drawn frame on the X display.
 *
 *   bench_startup_probe TIMEOUT_MS PROGRAM [ARGS...]
 *
 * Polls the whole screen every 20 ms with XGetImage. Prints two figures in
 * milliseconds from the fork: "mapped" (the first frame that is not the empty
 * black screen) and "drawn" (the first frame with at least 16 distinct
 * colours, which a blank window never has and any text drawn with
 * antialiasing does). Then ends the program. A figure not reached within the
 * timeout prints as -1. With PROBE_FRAME=file.ppm set, the drawn frame is
 * kept there. Exit status 2 when the display cannot be opened or
 * the program not started. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { DRAWN_COLOURS = 16, SET = 64 };

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* The frame as a binary PPM, to look at what counted as drawn. */
static void save(XImage* img, const char* path) {
  FILE* f = fopen(path, "wb");
  if (!f) return;
  fprintf(f, "P6\n%d %d\n255\n", img->width, img->height);
  for (int y = 0; y < img->height; y++)
    for (int x = 0; x < img->width; x++) {
      unsigned long p = XGetPixel(img, x, y);
      unsigned char rgb[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p};
      fwrite(rgb, 1, 3, f);
    }
  fclose(f);
}

/* Distinct pixel values of the screen, counted up to `limit`; a frame that
 * reaches the limit goes to `keep` when given. */
static int colours(Display* d, Window root, int w, int h, int limit, const char* keep = nullptr) {
  XImage* img = XGetImage(d, root, 0, 0, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
  if (!img) return 0;
  unsigned long seen[SET];
  int n = 0;
  for (int y = 0; y < h && n < limit; y++) {
    for (int x = 0; x < w && n < limit; x++) {
      unsigned long p = XGetPixel(img, x, y);
      int known = 0;
      for (int i = 0; i < n; i++)
        if (seen[i] == p) { known = 1; break; }
      if (!known) seen[n++] = p;
    }
  }
  if (keep && n >= limit) save(img, keep);
  XDestroyImage(img);
  return n;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s TIMEOUT_MS PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  const double timeout = atof(argv[1]);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    fprintf(stderr, "no display\n");
    return 2;
  }
  Window root = DefaultRootWindow(d);
  const int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
  /* A window left by the run before may still be on its way out. */
  for (double until = now_ms() + 3000; colours(d, root, w, h, 2) > 1 && now_ms() < until;) usleep(20000);

  const double start = now_ms();
  pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  double mapped = -1, drawn = -1;
  while (now_ms() - start < timeout) {
    int n = colours(d, root, w, h, DRAWN_COLOURS, getenv("PROBE_FRAME"));
    double t = now_ms() - start;
    if (mapped < 0 && n > 1) mapped = t;
    if (n >= DRAWN_COLOURS) {
      drawn = t;
      break;
    }
    if (waitpid(child, nullptr, WNOHANG) == child) {
      child = 0;
      break;
    }
    usleep(20000);
  }
  printf("mapped %.0f drawn %.0f\n", mapped, drawn);
  fflush(stdout);
  if (child > 0) {
    kill(child, SIGTERM);
    int gone = 0;
    for (int i = 0; i < 100 && !(gone = waitpid(child, nullptr, WNOHANG) == child); i++) usleep(20000);
    if (!gone) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }
  XCloseDisplay(d);
  return 0;
}

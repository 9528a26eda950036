/* Does nothing and ends at once: the packed program of the benchmarks, whose own start-up
   is then all that the launch adds to a run. */
int wmain(void) { return 0; }

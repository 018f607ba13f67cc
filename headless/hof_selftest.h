// The Hall of Fame self-test of pondrel-headless (--hof-test PREFIX).
#pragma once

// Saves a fixed two-record score table three times under the prefix (the second time
// unchanged, the third with record 0's score raised) into a log that starts empty, and
// checks the counts and the text page. Prints "hall of fame test: PASS|FAIL (c1 c2 c3)"
// on standard output and returns the exit status: 0 on PASS, 1 on FAIL.
int headless_hof_test(const char *prefix);

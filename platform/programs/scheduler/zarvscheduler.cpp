// Starts the scheduler's tasks when they are due, and ends when none is left to wait for.

#include <zarvtarnwell/platform/os/scheduler.h>

int main() { return zarvtarnwell::ServeScheduledTasks() ? 0 : 1; }

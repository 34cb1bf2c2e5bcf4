#pragma once

// Saves that may wait: each scheduled job runs once on one background thread after its
// delay; a job scheduled again before it ran still runs once, at the earlier time. Jobs take
// their own locks and may run on any thread.
class CLaterSave {
public:
    using Job = void (*)();

    CLaterSave() = delete;

    // The background thread is started at the first call; when it cannot be started the job
    // runs at once on the caller's thread.
    static void Schedule(Job job, unsigned int delayMs);
    // Runs every job still scheduled, at once, on the caller's thread (a normal stop).
    static void RunPending();
};

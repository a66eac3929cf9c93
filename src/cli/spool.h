#pragma once
// The spool of messages not yet acknowledged by the broker: a file that survives a kill of the
// logger, from which the next run sends on. It starts with a line that records how far the
// broker has acknowledged:
//
//   ms42k mqtt spool 1 acked=000000000000002A\n
//   {"seq":1,...}\n                          <- one message per line, in the order recorded
//
// A message is appended (one write call) before it is handed to the broker; the acknowledged
// mark moves on (one write of its 16 digits in place) as the broker acknowledges, in order.
// When every message is acknowledged the file is cut back to its first line. A kill can cut
// at most the line being appended; the next open drops that part and says so.
#include <cstdint>
#include <string>

class MessageSpool {
public:
    // `compactBytes`: see CompactIfWorth.
    explicit MessageSpool(std::string path, uint64_t compactBytes = kCompactBytes);
    static constexpr uint64_t kCompactBytes = 1 << 20;
    ~MessageSpool();
    MessageSpool(const MessageSpool&) = delete;
    MessageSpool& operator=(const MessageSpool&) = delete;

    // Opens (or creates) the file and locks it against a second logger; false with the reason
    // (in use, not a spool, cannot be read or written). `note` is set when the last line was
    // cut by a kill and dropped.
    bool Open(std::string& why, std::string& note);
    const std::string& Path() const { return path_; }

    // Appends one message (a line without line breaks); false with the reason (disk full...),
    // the file then as it was.
    bool Append(const std::string& message, std::string& why);
    // The message that starts at `pos` and where the next starts; false at the end.
    bool ReadAt(uint64_t pos, std::string& message, uint64_t& next) const;
    // Moves the acknowledged mark to `upTo` (the end of a message), `messages` after the old
    // mark; when that is the end of the
    // file, the file is cut back to its first line. False with the reason when the mark cannot
    // be written (the messages are then sent again by the next run: a duplicate, never a loss).
    bool Acknowledge(uint64_t upTo, uint64_t messages, std::string& why);

    // A broker that is always a little behind never lets the file be cut back: once the
    // acknowledged messages at its start take `compactBytes` and at least as much as those
    // waiting, the waiting ones are copied into a new file that replaces this one (rename).
    // Returns how far the messages moved towards the start (0: nothing done); positions taken
    // from the file before must be moved back by as much. A failure leaves the file as it was.
    uint64_t CompactIfWorth(std::string& why);

    // The first byte not acknowledged, and the end of the file.
    uint64_t AckedEnd() const { return acked_; }
    uint64_t End() const { return end_; }
    // Messages in the file that the broker has not acknowledged.
    uint64_t Waiting() const { return waiting_; }
    // Where messages start (after the first line).
    static uint64_t Start();

private:
    bool WriteMark(uint64_t mark, std::string& why);

    std::string path_;
    uint64_t compactBytes_;
    int fd_ = -1;
    uint64_t acked_ = 0;
    uint64_t end_ = 0;
    uint64_t waiting_ = 0;
};

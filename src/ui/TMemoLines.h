#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include <QString>
#include <QStringView>

// The text of a memo's lines, kept compactly: the UTF-16 text of many lines
// shares large blocks, and each line costs one small record on top of its
// text (a QString per line would cost its own heap block and header). Lines
// are appended at the end and dropped from the front only, as a log grows and
// is capped, so both ends are cheap and a dropped block is freed at once.
class TMemoLines {
public:
    TMemoLines() = default;
    TMemoLines(TMemoLines &&) noexcept = default;
    TMemoLines &operator=(TMemoLines &&) noexcept = default;
    TMemoLines(const TMemoLines &) = delete;
    TMemoLines &operator=(const TMemoLines &) = delete;

    int Count() const { return static_cast<int>(lines_.size()); }
    bool IsEmpty() const { return lines_.empty(); }
    // The text of line index (0 = oldest); valid until the store changes.
    QStringView At(int index) const;
    QString Line(int index) const { return At(index).toString(); }

    void Append(QStringView line);
    // Drops the count oldest lines (all of them when count exceeds Count()).
    void DropFront(int count);
    void Clear();

    // The UTF-16 units the store holds for its lines (reserved, in use or
    // waiting to be freed), and the text of the lines alone: for measuring.
    size_t ReservedUnits() const;
    size_t TextUnits() const { return textUnits_; }

    // Lines shorter than this share a block; a longer line gets one to itself.
    static constexpr uint32_t BlockUnits = 32 * 1024;

private:
    struct Record {
        uint32_t block; // sequence number of its block
        uint32_t offset;
        uint32_t length;
    };
    struct Block {
        std::unique_ptr<char16_t[]> text;
        uint32_t capacity = 0;
        uint32_t used = 0;
        uint32_t lines = 0; // lines still kept in it
    };

    Block &BlockFor(uint32_t length);
    void FreeEmptyFrontBlocks();

    std::deque<Record> lines_;
    std::deque<Block> blocks_;
    uint32_t firstBlock_ = 0; // sequence number of blocks_.front()
    size_t textUnits_ = 0;
};

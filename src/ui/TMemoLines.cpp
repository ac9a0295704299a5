#include "ui/TMemoLines.h"

#include <algorithm>
#include <cstring>
#include <limits>

QStringView TMemoLines::At(int index) const
{
    const Record &r = lines_[static_cast<size_t>(index)];
    // Sequence numbers may wrap; their difference is still the block's index.
    const Block &b = blocks_[static_cast<uint32_t>(r.block - firstBlock_)];
    return QStringView(b.text.get() + r.offset, static_cast<qsizetype>(r.length));
}

TMemoLines::Block &TMemoLines::BlockFor(uint32_t length)
{
    if (!blocks_.empty()) {
        Block &last = blocks_.back();
        if (last.capacity - last.used >= length)
            return last;
    }
    Block block;
    block.capacity = std::max(length, BlockUnits);
    // Not value-initialised: only the units a line fills are ever read.
    block.text.reset(new char16_t[block.capacity]);
    blocks_.push_back(std::move(block));
    return blocks_.back();
}

void TMemoLines::Append(QStringView line)
{
    // A record holds 32-bit lengths; no line a memo is given comes near that.
    const auto length =
        static_cast<uint32_t>(std::min<qsizetype>(line.size(), std::numeric_limits<uint32_t>::max() - BlockUnits));
    Block &block = BlockFor(length);
    if (length > 0)
        std::memcpy(block.text.get() + block.used, line.utf16(), length * sizeof(char16_t));
    const auto sequence = static_cast<uint32_t>(firstBlock_ + (blocks_.size() - 1));
    lines_.push_back(Record{sequence, block.used, length});
    block.used += length;
    ++block.lines;
    textUnits_ += length;
}

void TMemoLines::DropFront(int count)
{
    const size_t drop = std::min(lines_.size(), static_cast<size_t>(std::max(0, count)));
    for (size_t i = 0; i < drop; ++i) {
        const Record &r = lines_.front();
        --blocks_[static_cast<uint32_t>(r.block - firstBlock_)].lines;
        textUnits_ -= r.length;
        lines_.pop_front();
    }
    FreeEmptyFrontBlocks();
    if (lines_.empty())
        Clear(); // nothing kept: give every block back
}

void TMemoLines::FreeEmptyFrontBlocks()
{
    // Lines leave from the front only, so an emptied block is a front block;
    // the last block stays for the next lines unless it is also the only one
    // left and empty.
    while (blocks_.size() > 1 && blocks_.front().lines == 0) {
        blocks_.pop_front();
        ++firstBlock_;
    }
}

void TMemoLines::Clear()
{
    // Swapped with empty containers: clear() may keep a deque's storage.
    std::deque<Record>().swap(lines_);
    std::deque<Block>().swap(blocks_);
    firstBlock_ = 0;
    textUnits_ = 0;
}

size_t TMemoLines::ReservedUnits() const
{
    size_t units = 0;
    for (const Block &b : blocks_)
        units += b.capacity;
    return units;
}

/*
 * Hands out pooled screen pictures as shared pointers whose deleter returns them to the pool,
 * counting each as in use from acquire until its last owner lets go.
 */
#include "extras/PicturePool.h"

namespace orvanta::extras {

std::shared_ptr<PicturePool> PicturePool::create(std::size_t limit) {
    return std::shared_ptr<PicturePool>(new PicturePool(limit));
}

std::shared_ptr<ScreenPicture> PicturePool::acquire() {
    std::unique_ptr<ScreenPicture> picture;
    {
        std::lock_guard lock(mutex_);
        if (inUse_ >= limit_) return nullptr;
        if (!free_.empty()) {
            picture = std::move(free_.back());
            free_.pop_back();
        }
        ++inUse_;
    }
    // The slot is already counted, so a new picture can be allocated outside the lock.
    if (!picture) picture = std::make_unique<ScreenPicture>();
    // The deleter holds only a weak pointer: if the pool is gone, `owned` simply deletes the
    // picture; otherwise giveBack lowers the count.
    return std::shared_ptr<ScreenPicture>(picture.release(), [pool = weak_from_this()](ScreenPicture* returned) {
        std::unique_ptr<ScreenPicture> owned(returned);
        if (auto self = pool.lock()) self->giveBack(std::move(owned));
    });
}

std::size_t PicturePool::inUse() const {
    std::lock_guard lock(mutex_);
    return inUse_;
}

void PicturePool::giveBack(std::unique_ptr<ScreenPicture> picture) {
    std::lock_guard lock(mutex_);
    --inUse_;
    // A few are kept for reuse; the rest are freed.
    if (free_.size() < 3) free_.push_back(std::move(picture));
}

}  // namespace orvanta::extras

/*
 * Collects, under one mutex, the first cut noted and one certificate chain per host, so that
 * threads can report while another reads copies.
 */
#include "install/net/transfer_watch.h"

#include <algorithm>

namespace corvane {

void TransferWatch::note_cut(CutRule rule)
{
    const std::lock_guard guard(mutex_);
    if (!cut_)
        cut_ = rule;
}

void TransferWatch::note_chain(ServedChain chain)
{
    // An empty chain must not claim its host, or a later one with expiries would be dropped.
    if (chain.expiries.empty())
        return;
    const std::lock_guard guard(mutex_);
    if (std::ranges::none_of(chains_, [&chain](const ServedChain& known) { return known.host == chain.host; }))
        chains_.push_back(std::move(chain));
}

std::optional<CutRule> TransferWatch::cut() const
{
    const std::lock_guard guard(mutex_);
    return cut_;
}

std::vector<ServedChain> TransferWatch::chains() const
{
    const std::lock_guard guard(mutex_);
    return chains_;
}

} // namespace corvane

"""One model end to end, batches, packs, the cluster, freshness and progress."""

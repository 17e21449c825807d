-- Per-peer high-water marks of what this device has sent; never leaves the device.
CREATE TABLE IF NOT EXISTS sync_state (
    peer_id          TEXT PRIMARY KEY,
    blocks_watermark INTEGER NOT NULL DEFAULT 0
);

// The bucket table: settings, counts and locks of the two buckets, the
// refill tick and the steps that bring the table to life.
#ifndef TOKEN_BUCKET_BUCKET_TABLE_H
#define TOKEN_BUCKET_BUCKET_TABLE_H

#include <cstdint>

#include "plugin_texts.h"

constexpr int TOKEN_BUCKET_NUM = 2;

// What a bucket gains each second, and the most it holds.
struct token_bucket_setting {
    int32_t token_per_second;
    int32_t max_token;
};

// Both buckets' settings, indexed by bucket type.
struct token_bucket_settings {
    token_bucket_setting bucket[TOKEN_BUCKET_NUM];
};

// The built-in settings (PLUGIN_DEFAULT_SETTINGS), which the table takes
// when the settings file cannot be used.
static_assert(sizeof PLUGIN_DEFAULT_SETTINGS / sizeof PLUGIN_DEFAULT_SETTINGS[0] == TOKEN_BUCKET_NUM);
constexpr token_bucket_settings TOKEN_BUCKET_DEFAULT_SETTINGS = {{
    {PLUGIN_DEFAULT_SETTINGS[0].token_per_second, PLUGIN_DEFAULT_SETTINGS[0].max_token},
    {PLUGIN_DEFAULT_SETTINGS[1].token_per_second, PLUGIN_DEFAULT_SETTINGS[1].max_token},
}};

// One bucket as one reading: its settings and its count.
struct token_bucket_figures {
    int32_t max_token;
    int32_t token;
    int32_t token_per_second;
};

// Receives one bucket of a visit: its figures while the table is active,
// null before.
using token_bucket_visitor = void (*)(int type, const token_bucket_figures* figures);

// Makes these the settings of both buckets. Only while no take, query or
// tick can run at the same time: in the plug-in, before the table is active,
// on the thread that brings it to life; afterwards the settings are only read.
void token_bucket_apply_settings(const token_bucket_settings& settings);

// The settings as last applied (zero before any). Read only where no
// application can run at the same time: after activation, or on the thread
// that applies them.
token_bucket_settings token_bucket_current_settings();

// Hands each bucket in turn, by type, to `visit`. While the table is active
// the bucket's lock is held across the call, so the figures are one reading
// and stay so until it returns; before that, no bucket's fields or lock are
// touched. Whether the table is active is judged once for the whole visit.
void token_bucket_visit(token_bucket_visitor visit);

extern "C" {
// Applies the built-in settings of both buckets.
void token_bucket_load_default_config(void);
// Creates both bucket mutexes: 0, or -1 after undoing what was created.
int token_bucket_mutex_init(void);
// Marks the table active and arms the first refill tick.
void token_bucket_activate(void);
// The one-second timer callback: refills both buckets, arms the next tick.
void token_bucket_refill(void* unused);
}

#endif

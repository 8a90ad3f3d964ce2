/*
 * A test audio interface for ALSA: an external I/O plugin whose capture side
 * plays a raw file and whose playback side appends to one, paced in real time
 * by a monotonic timer. It accepts exactly one rate, one channel count and
 * signed 16-bit little-endian samples, so what a program opens is what it gets
 * (a wrong rate is refused, never resampled).
 *
 *   pcm_type.odtest { lib "/abs/libasound_module_pcm_odtest.so" }
 *   pcm.Mic48 { type odtest infile "/abs/in.raw" rate 48000 channels 4 }
 *   pcm.Spk48 { type odtest outfile "/abs/out.raw" rate 48000 channels 2 mmap false }
 *
 * The infile is read by absolute frame position (emulated mmap may ask for a
 * region twice) and repeats when it ends. The timer ticks once a period; the
 * hardware position is the frames elapsed since start, held back so the
 * program never falls a buffer behind (a stall shifts the clock instead).
 *
 * A capture device held back that way delivered less audio than the wall
 * clock says: where real hardware would have overrun. Each hold-back is
 * reported on standard error, so a test that compares what a program
 * recorded with the time it ran can tell audio the program lost from audio
 * the device never gave it (on a machine too busy to read it in time):
 *
 *   odtest: Mic48 capture held back 1234 frames at 48000 Hz: the reader was late
 *
 * With `unplugfile "/abs/path"` the device is unplugged while that file
 * exists, as a USB interface pulled out: a running stream's poll and
 * transfers fail with -ENODEV and its position stops; it cannot be prepared
 * or started again, nor opened, so a fresh device list no longer holds it.
 * The position stops rather than fails: PortAudio (19.6) takes a failing
 * position for an overrun and retries its failed restart forever, and a
 * stop then never returns; a failing poll ends its stream.
 */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

typedef struct {
    snd_pcm_ioplug_t io;
    char *infile;
    char *outfile;
    int fd;
    off_t infile_bytes;
    char *name;
    char *unplugfile;
    int timer_fd;
    unsigned int rate;
    unsigned int channels;
    int running;
    int64_t start_ns;
    snd_pcm_uframes_t position;
} odtest_t;

static int64_t now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static int unplugged(const odtest_t *od)
{
    return od->unplugfile && access(od->unplugfile, F_OK) == 0;
}

static void arm_timer(odtest_t *od, int64_t first_ns, int64_t interval_ns)
{
    struct itimerspec spec;
    memset(&spec, 0, sizeof(spec));
    spec.it_value.tv_sec = first_ns / 1000000000;
    spec.it_value.tv_nsec = first_ns % 1000000000;
    spec.it_interval.tv_sec = interval_ns / 1000000000;
    spec.it_interval.tv_nsec = interval_ns % 1000000000;
    timerfd_settime(od->timer_fd, 0, &spec, NULL);
}

static int64_t period_ns(odtest_t *od)
{
    return (int64_t)od->io.period_size * 1000000000 / od->rate;
}

static int odtest_prepare(snd_pcm_ioplug_t *io)
{
    odtest_t *od = io->private_data;
    if (unplugged(od))
        return -ENODEV;
    od->running = 0;
    od->position = 0;
    /* A playback device waiting to start must let the program fill it. */
    if (io->stream == SND_PCM_STREAM_PLAYBACK)
        arm_timer(od, 1, period_ns(od));
    else
        arm_timer(od, 0, 0);
    return 0;
}

static int odtest_start(snd_pcm_ioplug_t *io)
{
    odtest_t *od = io->private_data;
    if (unplugged(od))
        return -ENODEV;
    od->start_ns = now_ns();
    od->running = 1;
    arm_timer(od, period_ns(od), period_ns(od));
    return 0;
}

static int odtest_stop(snd_pcm_ioplug_t *io)
{
    odtest_t *od = io->private_data;
    od->running = 0;
    arm_timer(od, 0, 0);
    return 0;
}

static snd_pcm_sframes_t odtest_pointer(snd_pcm_ioplug_t *io)
{
    odtest_t *od = io->private_data;
    if (!od->running || unplugged(od))
        return (snd_pcm_sframes_t)od->position;
    int64_t elapsed_ns = now_ns() - od->start_ns;
    snd_pcm_uframes_t elapsed = (snd_pcm_uframes_t)(elapsed_ns / 1000000000 * od->rate
        + (elapsed_ns % 1000000000) * od->rate / 1000000000);
    snd_pcm_uframes_t limit = io->appl_ptr;
    if (io->stream == SND_PCM_STREAM_CAPTURE)
        limit += io->buffer_size;
    if (elapsed > limit) {
        od->start_ns += (int64_t)(elapsed - limit) * 1000000000 / od->rate;
        if (io->stream == SND_PCM_STREAM_CAPTURE)
            fprintf(stderr, "odtest: %s capture held back %lu frames at %u Hz: the reader was late\n", od->name,
                (unsigned long)(elapsed - limit), od->rate);
        elapsed = limit;
    }
    if (elapsed > od->position)
        od->position = elapsed;
    return (snd_pcm_sframes_t)od->position;
}

static snd_pcm_sframes_t odtest_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
    snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
    odtest_t *od = io->private_data;
    const size_t frame_bytes = (size_t)od->channels * 2;
    char *data = (char *)areas[0].addr + (areas[0].first + areas[0].step * offset) / 8;
    size_t bytes = size * frame_bytes;

    if (unplugged(od))
        return -ENODEV;

    if (io->stream == SND_PCM_STREAM_CAPTURE) {
        if (od->infile_bytes < (off_t)frame_bytes) {
            memset(data, 0, bytes);
            return size;
        }
        off_t usable = od->infile_bytes - od->infile_bytes % (off_t)frame_bytes;
        off_t at = (off_t)((uint64_t)io->appl_ptr * frame_bytes % (uint64_t)usable);
        size_t done = 0;
        while (done < bytes) {
            size_t want = bytes - done;
            if ((off_t)want > usable - at)
                want = (size_t)(usable - at);
            ssize_t got = pread(od->fd, data + done, want, at);
            if (got <= 0) {
                memset(data + done, 0, bytes - done);
                break;
            }
            done += (size_t)got;
            at = (at + got) % usable;
        }
        return size;
    }

    if (od->fd < 0) {
        od->fd = open(od->outfile, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (od->fd < 0)
            return -errno;
    }
    size_t done = 0;
    while (done < bytes) {
        ssize_t put = write(od->fd, data + done, bytes - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        done += (size_t)put;
    }
    return size;
}

static int odtest_poll_revents(snd_pcm_ioplug_t *io, struct pollfd *pfds, unsigned int nfds,
    unsigned short *revents)
{
    odtest_t *od = io->private_data;
    *revents = 0;
    if (nfds < 1)
        return 0;
    if (pfds[0].revents & POLLIN) {
        uint64_t ticks;
        if (read(od->timer_fd, &ticks, sizeof(ticks)) < 0) {
            /* Already read by another poll: nothing is lost, the position is computed. */
        }
        *revents = io->stream == SND_PCM_STREAM_PLAYBACK ? POLLOUT : POLLIN;
    }
    if (pfds[0].revents & (POLLERR | POLLNVAL))
        *revents |= POLLERR;
    if (unplugged(od))
        return -ENODEV;
    return 0;
}

static int odtest_close(snd_pcm_ioplug_t *io)
{
    odtest_t *od = io->private_data;
    if (od->fd >= 0)
        close(od->fd);
    if (od->timer_fd >= 0)
        close(od->timer_fd);
    free(od->infile);
    free(od->outfile);
    free(od->name);
    free(od->unplugfile);
    free(od);
    return 0;
}

static const snd_pcm_ioplug_callback_t odtest_callback = {
    .start = odtest_start,
    .stop = odtest_stop,
    .pointer = odtest_pointer,
    .transfer = odtest_transfer,
    .close = odtest_close,
    .prepare = odtest_prepare,
    .poll_revents = odtest_poll_revents,
};

static int set_constraints(odtest_t *od, int mmap)
{
    static const unsigned int with_mmap[] = { SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED };
    static const unsigned int formats[] = { SND_PCM_FORMAT_S16_LE };
    const unsigned int frame_bytes = od->channels * 2;
    int err;
    if ((err = snd_pcm_ioplug_set_param_list(&od->io, SND_PCM_IOPLUG_HW_ACCESS, mmap ? 2 : 1, with_mmap)) < 0
        || (err = snd_pcm_ioplug_set_param_list(&od->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0
        || (err = snd_pcm_ioplug_set_param_minmax(&od->io, SND_PCM_IOPLUG_HW_CHANNELS, od->channels, od->channels)) < 0
        || (err = snd_pcm_ioplug_set_param_minmax(&od->io, SND_PCM_IOPLUG_HW_RATE, od->rate, od->rate)) < 0
        || (err = snd_pcm_ioplug_set_param_minmax(&od->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 16 * frame_bytes,
                65536 * frame_bytes)) < 0
        || (err = snd_pcm_ioplug_set_param_minmax(&od->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0
        || (err = snd_pcm_ioplug_set_param_minmax(&od->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 64 * frame_bytes,
                524288 * frame_bytes)) < 0)
        return err;
    return 0;
}

SND_PCM_PLUGIN_DEFINE_FUNC(odtest)
{
    snd_config_iterator_t i, next;
    const char *infile = NULL;
    const char *outfile = NULL;
    const char *unplugfile = NULL;
    long rate = 0;
    long channels = 0;
    int mmap = 1;
    int err;

    (void)root;
    snd_config_for_each(i, next, conf) {
        snd_config_t *n = snd_config_iterator_entry(i);
        const char *id;
        if (snd_config_get_id(n, &id) < 0)
            continue;
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint"))
            continue;
        if (!strcmp(id, "infile") && snd_config_get_string(n, &infile) >= 0)
            continue;
        if (!strcmp(id, "outfile") && snd_config_get_string(n, &outfile) >= 0)
            continue;
        if (!strcmp(id, "unplugfile") && snd_config_get_string(n, &unplugfile) >= 0)
            continue;
        if (!strcmp(id, "rate") && snd_config_get_integer(n, &rate) >= 0)
            continue;
        if (!strcmp(id, "channels") && snd_config_get_integer(n, &channels) >= 0)
            continue;
        if (!strcmp(id, "mmap") && (mmap = snd_config_get_bool(n)) >= 0)
            continue;
        SNDERR("odtest: bad or unknown field %s", id);
        return -EINVAL;
    }
    if (rate < 1000 || rate > 384000 || channels < 1 || channels > 256) {
        SNDERR("odtest: rate and channels are required");
        return -EINVAL;
    }
    /* A device without a file for this direction does not exist in it. */
    if ((stream == SND_PCM_STREAM_CAPTURE && !infile) || (stream == SND_PCM_STREAM_PLAYBACK && !outfile))
        return -ENOENT;
    if (unplugfile && access(unplugfile, F_OK) == 0)
        return -ENODEV;

    odtest_t *od = calloc(1, sizeof(*od));
    if (!od)
        return -ENOMEM;
    od->fd = -1;
    od->name = strdup(name ? name : "odtest");
    od->unplugfile = unplugfile ? strdup(unplugfile) : NULL;
    od->rate = (unsigned int)rate;
    od->channels = (unsigned int)channels;
    od->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (od->timer_fd < 0) {
        err = -errno;
        free(od->name);
        free(od->unplugfile);
        free(od);
        return err;
    }
    if (stream == SND_PCM_STREAM_CAPTURE) {
        od->infile = strdup(infile);
        od->fd = open(infile, O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (od->fd < 0 || fstat(od->fd, &st) < 0) {
            err = -errno;
            SNDERR("odtest: cannot read %s", infile);
            goto fail;
        }
        od->infile_bytes = st.st_size;
    } else {
        od->outfile = strdup(outfile);
    }

    od->io.version = SND_PCM_IOPLUG_VERSION;
    od->io.name = "odtest test audio interface";
    od->io.callback = &odtest_callback;
    od->io.private_data = od;
    od->io.poll_fd = od->timer_fd;
    od->io.poll_events = POLLIN;
    od->io.mmap_rw = 0;
    od->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;

    err = snd_pcm_ioplug_create(&od->io, name, stream, mode);
    if (err < 0)
        goto fail;
    err = set_constraints(od, mmap);
    if (err < 0) {
        snd_pcm_ioplug_delete(&od->io);
        return err;
    }
    *pcmp = od->io.pcm;
    return 0;

fail:
    if (od->fd >= 0)
        close(od->fd);
    close(od->timer_fd);
    free(od->infile);
    free(od->outfile);
    free(od->name);
    free(od->unplugfile);
    free(od);
    return err;
}

SND_PCM_PLUGIN_SYMBOL(odtest);

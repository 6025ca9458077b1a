#include <QTest>

#include <cstring>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
}

#include "packettimeline.h"

namespace {

// One packet as a demuxer hands it on: its time and length in the stream's time base, and the
// samples its decoder skips at its start.
struct Packet
{
    int64_t pts;
    int64_t duration;
    uint32_t skip = 0;
};

} // namespace

Q_DECLARE_METATYPE(Packet)

class TestPacketTimeline : public QObject
{
    Q_OBJECT

private slots:
    void placesPackets_data();
    void placesPackets();
};

void TestPacketTimeline::placesPackets_data()
{
    QTest::addColumn<int>("codec");
    QTest::addColumn<QList<Packet>>("packets");   // in a stream counting 48000 a second
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<qint64>("end");
    QTest::addColumn<bool>("chained");
    QTest::addColumn<int>("partBegins");          // the packet that opens a part, -1 for none

    const int pcm = AV_CODEC_ID_PCM_S16LE;
    QTest::newRow("in order") << pcm << QList<Packet>{{0, 960}, {960, 960}, {1920, 960}}
                              << QList<qint64>{0, 960, 1920} << qint64(2880) << false << -1;
    // Two packets stamped alike do not start the timeline again.
    QTest::newRow("a packet at the time of the one before")
        << pcm << QList<Packet>{{0, 960}, {0, 960}, {960, 960}} << QList<qint64>{0, 0, 960} << qint64(1920) << false
        << -1;
    QTest::newRow("counting from zero again")
        << pcm << QList<Packet>{{0, 960}, {960, 960}, {0, 960}, {960, 960}} << QList<qint64>{0, 960, 1920, 2880}
        << qint64(3840) << true << -1;
    // Longer than any frame (20 s at 48 kHz, though far less than as many microseconds): no length.
    QTest::newRow("a length no frame has")
        << pcm << QList<Packet>{{0, 960}, {960, 960000}, {0, 960}} << QList<qint64>{0, 960, 960} << qint64(1920) << true
        << -1;
    // Past the page a seek lands on, the Ogg demuxer sets right the times it guessed there: a
    // Vorbis part opens with its headers, so its times going back are no new part.
    QTest::newRow("a Vorbis stream going back in time")
        << int(AV_CODEC_ID_VORBIS) << QList<Packet>{{48000, 960}, {48960, 960}, {48480, 960}}
        << QList<qint64>{48000, 48960, 48480} << qint64(49440) << false << -1;
    // The next part's first 312 samples are skipped by its decoder: its sound follows at once.
    QTest::newRow("an Opus part's pre-skip")
        << int(AV_CODEC_ID_OPUS) << QList<Packet>{{-312, 960}, {648, 960}, {-312, 960, 312}, {648, 960}}
        << QList<qint64>{-312, 648, 1296, 2256} << qint64(3216) << true << 2;
}

void TestPacketTimeline::placesPackets()
{
    QFETCH(int, codec);
    QFETCH(QList<Packet>, packets);
    QFETCH(QList<qint64>, times);
    QFETCH(qint64, end);
    QFETCH(bool, chained);
    QFETCH(int, partBegins);

    AVFormatContext* format = avformat_alloc_context();
    QVERIFY(format);
    AVStream* stream = avformat_new_stream(format, nullptr);
    QVERIFY(stream);
    stream->time_base = AVRational{1, 48000};
    stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    stream->codecpar->codec_id = AVCodecID(codec);
    stream->codecpar->sample_rate = 48000;

    PacketTimeline timeline;
    timeline.reset(stream);
    AVPacket* packet = av_packet_alloc();
    QVERIFY(packet);
    uint8_t sound[4] = {0xFC, 0xFF, 0xFE, 0};
    QList<qint64> placed;
    for (int i = 0; i < packets.size(); ++i) {
        av_packet_unref(packet);
        packet->data = sound;
        packet->size = sizeof sound;
        packet->pts = packet->dts = packets.at(i).pts;
        packet->duration = packets.at(i).duration;
        if (packets.at(i).skip > 0) {
            uint8_t* skip = av_packet_new_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, 10);
            QVERIFY(skip);
            std::memset(skip, 0, 10);
            AV_WL32(skip, packets.at(i).skip);
        }
        placed << timeline.place(packet);
        QCOMPARE(timeline.partBegan(), i == partBegins);
    }
    av_packet_free(&packet);
    avformat_free_context(format);
    QCOMPARE(placed, times);
    QCOMPARE(qint64(timeline.end()), end);
    QCOMPARE(timeline.chained(), chained);
}

QTEST_GUILESS_MAIN(TestPacketTimeline)
#include "tst_packettimeline.moc"

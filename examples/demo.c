/*
 * Demo firmware for trying out the update tool on a bench device.
 *
 * At start-up the firmware works out the CRC-32 of its own flash image and
 * scrolls it, as eight hexadecimal digits, across a column of seven LEDs, so
 * that the technician can tell which image the device runs. Then a status LED
 * spells messages in Morse code, the LED column scrolls the same text, and a
 * further LED "breathes" with a software PWM driven by a sine table through a
 * gamma curve. The tables are constant data, so the image spans several
 * 512-byte blocks.
 */

#include <stdint.h>

/* General-purpose I/O port 0 of the target. */
#define IO0SET (*(volatile uint32_t *)0xE0028004u)
#define IO0DIR (*(volatile uint32_t *)0xE0028008u)
#define IO0CLR (*(volatile uint32_t *)0xE002800Cu)

#define STATUS_LED (1u << 10)
#define BREATH_LED (1u << 11)
#define COLUMN_SHIFT 16u                      /* LED column on P0.16 .. P0.22 */
#define COLUMN_LEDS (0x7Fu << COLUMN_SHIFT)

/* Start and end of the image in flash, from the linker script. */
extern const uint8_t __image_start[];
extern const uint8_t __image_end[];

/* One Morse element is this many breathing steps. */
#define STEPS_PER_UNIT 24u

/* Dots and dashes of A-Z and 0-9: bit n set = dash, low bits first; length apart. */
struct morse {
    uint8_t length;
    uint8_t pattern;
};

static const struct morse letters[26] = {
    {2, 0x02}, {4, 0x01}, {4, 0x05}, {3, 0x01}, {1, 0x00}, {4, 0x04}, {3, 0x03},
    {4, 0x00}, {2, 0x00}, {4, 0x0E}, {3, 0x05}, {4, 0x02}, {2, 0x03}, {2, 0x01},
    {3, 0x07}, {4, 0x06}, {4, 0x0B}, {3, 0x02}, {3, 0x00}, {1, 0x01}, {3, 0x04},
    {4, 0x08}, {3, 0x06}, {4, 0x09}, {4, 0x0D}, {4, 0x03},
};

static const struct morse digits[10] = {
    {5, 0x1F}, {5, 0x1E}, {5, 0x1C}, {5, 0x18}, {5, 0x10},
    {5, 0x00}, {5, 0x01}, {5, 0x03}, {5, 0x07}, {5, 0x0F},
};

static const char *const messages[] = {
    "FIRMWARE UPDATE DEMO",
    "BLOCK LOADER TEST IMAGE",
    "VECTOR TABLE AT ADDRESS ZERO",
    "SOS",
    "0123456789",
};

/* One period of a sine, 0..4095, in 256 steps. */
static const uint16_t sine[256] = {
    2048, 2098, 2148, 2198, 2248, 2298, 2348, 2398, 2447, 2496, 2545, 2594, 2642, 2690, 2737, 2784,
    2831, 2877, 2923, 2968, 3013, 3057, 3100, 3143, 3185, 3226, 3267, 3307, 3346, 3385, 3423, 3459,
    3495, 3530, 3565, 3598, 3630, 3662, 3692, 3722, 3750, 3777, 3804, 3829, 3853, 3876, 3898, 3919,
    3939, 3958, 3975, 3992, 4007, 4021, 4034, 4045, 4056, 4065, 4073, 4080, 4085, 4089, 4093, 4094,
    4095, 4094, 4093, 4089, 4085, 4080, 4073, 4065, 4056, 4045, 4034, 4021, 4007, 3992, 3975, 3958,
    3939, 3919, 3898, 3876, 3853, 3829, 3804, 3777, 3750, 3722, 3692, 3662, 3630, 3598, 3565, 3530,
    3495, 3459, 3423, 3385, 3346, 3307, 3267, 3226, 3185, 3143, 3100, 3057, 3013, 2968, 2923, 2877,
    2831, 2784, 2737, 2690, 2642, 2594, 2545, 2496, 2447, 2398, 2348, 2298, 2248, 2198, 2148, 2098,
    2048, 1997, 1947, 1897, 1847, 1797, 1747, 1697, 1648, 1599, 1550, 1501, 1453, 1405, 1358, 1311,
    1264, 1218, 1172, 1127, 1082, 1038,  995,  952,  910,  869,  828,  788,  749,  710,  672,  636,
     600,  565,  530,  497,  465,  433,  403,  373,  345,  318,  291,  266,  242,  219,  197,  176,
     156,  137,  120,  103,   88,   74,   61,   50,   39,   30,   22,   15,   10,    6,    2,    1,
       0,    1,    2,    6,   10,   15,   22,   30,   39,   50,   61,   74,   88,  103,  120,  137,
     156,  176,  197,  219,  242,  266,  291,  318,  345,  373,  403,  433,  465,  497,  530,  565,
     600,  636,  672,  710,  749,  788,  828,  869,  910,  952,  995, 1038, 1082, 1127, 1172, 1218,
    1264, 1311, 1358, 1405, 1453, 1501, 1550, 1599, 1648, 1697, 1747, 1797, 1847, 1897, 1947, 1997,
};

/* Perceived brightness: duty cycle (0..255) for each of 64 input levels. */
static const uint8_t gamma64[64] = {
      0,   0,   0,   0,   1,   1,   1,   2,   2,   3,   4,   5,   6,   7,   8,  10,
     11,  13,  15,  17,  19,  21,  23,  26,  28,  31,  34,  37,  40,  44,  47,  51,
     55,  59,  63,  67,  72,  76,  81,  86,  91,  96, 102, 108, 113, 119, 126, 132,
    139, 145, 152, 159, 167, 174, 182, 190, 198, 206, 215, 224, 233, 242, 251, 255,
};

static const uint32_t crc_table[256] = {
    0x00000000u, 0x77073096u, 0xEE0E612Cu, 0x990951BAu, 0x076DC419u, 0x706AF48Fu,
    0xE963A535u, 0x9E6495A3u, 0x0EDB8832u, 0x79DCB8A4u, 0xE0D5E91Eu, 0x97D2D988u,
    0x09B64C2Bu, 0x7EB17CBDu, 0xE7B82D07u, 0x90BF1D91u, 0x1DB71064u, 0x6AB020F2u,
    0xF3B97148u, 0x84BE41DEu, 0x1ADAD47Du, 0x6DDDE4EBu, 0xF4D4B551u, 0x83D385C7u,
    0x136C9856u, 0x646BA8C0u, 0xFD62F97Au, 0x8A65C9ECu, 0x14015C4Fu, 0x63066CD9u,
    0xFA0F3D63u, 0x8D080DF5u, 0x3B6E20C8u, 0x4C69105Eu, 0xD56041E4u, 0xA2677172u,
    0x3C03E4D1u, 0x4B04D447u, 0xD20D85FDu, 0xA50AB56Bu, 0x35B5A8FAu, 0x42B2986Cu,
    0xDBBBC9D6u, 0xACBCF940u, 0x32D86CE3u, 0x45DF5C75u, 0xDCD60DCFu, 0xABD13D59u,
    0x26D930ACu, 0x51DE003Au, 0xC8D75180u, 0xBFD06116u, 0x21B4F4B5u, 0x56B3C423u,
    0xCFBA9599u, 0xB8BDA50Fu, 0x2802B89Eu, 0x5F058808u, 0xC60CD9B2u, 0xB10BE924u,
    0x2F6F7C87u, 0x58684C11u, 0xC1611DABu, 0xB6662D3Du, 0x76DC4190u, 0x01DB7106u,
    0x98D220BCu, 0xEFD5102Au, 0x71B18589u, 0x06B6B51Fu, 0x9FBFE4A5u, 0xE8B8D433u,
    0x7807C9A2u, 0x0F00F934u, 0x9609A88Eu, 0xE10E9818u, 0x7F6A0DBBu, 0x086D3D2Du,
    0x91646C97u, 0xE6635C01u, 0x6B6B51F4u, 0x1C6C6162u, 0x856530D8u, 0xF262004Eu,
    0x6C0695EDu, 0x1B01A57Bu, 0x8208F4C1u, 0xF50FC457u, 0x65B0D9C6u, 0x12B7E950u,
    0x8BBEB8EAu, 0xFCB9887Cu, 0x62DD1DDFu, 0x15DA2D49u, 0x8CD37CF3u, 0xFBD44C65u,
    0x4DB26158u, 0x3AB551CEu, 0xA3BC0074u, 0xD4BB30E2u, 0x4ADFA541u, 0x3DD895D7u,
    0xA4D1C46Du, 0xD3D6F4FBu, 0x4369E96Au, 0x346ED9FCu, 0xAD678846u, 0xDA60B8D0u,
    0x44042D73u, 0x33031DE5u, 0xAA0A4C5Fu, 0xDD0D7CC9u, 0x5005713Cu, 0x270241AAu,
    0xBE0B1010u, 0xC90C2086u, 0x5768B525u, 0x206F85B3u, 0xB966D409u, 0xCE61E49Fu,
    0x5EDEF90Eu, 0x29D9C998u, 0xB0D09822u, 0xC7D7A8B4u, 0x59B33D17u, 0x2EB40D81u,
    0xB7BD5C3Bu, 0xC0BA6CADu, 0xEDB88320u, 0x9ABFB3B6u, 0x03B6E20Cu, 0x74B1D29Au,
    0xEAD54739u, 0x9DD277AFu, 0x04DB2615u, 0x73DC1683u, 0xE3630B12u, 0x94643B84u,
    0x0D6D6A3Eu, 0x7A6A5AA8u, 0xE40ECF0Bu, 0x9309FF9Du, 0x0A00AE27u, 0x7D079EB1u,
    0xF00F9344u, 0x8708A3D2u, 0x1E01F268u, 0x6906C2FEu, 0xF762575Du, 0x806567CBu,
    0x196C3671u, 0x6E6B06E7u, 0xFED41B76u, 0x89D32BE0u, 0x10DA7A5Au, 0x67DD4ACCu,
    0xF9B9DF6Fu, 0x8EBEEFF9u, 0x17B7BE43u, 0x60B08ED5u, 0xD6D6A3E8u, 0xA1D1937Eu,
    0x38D8C2C4u, 0x4FDFF252u, 0xD1BB67F1u, 0xA6BC5767u, 0x3FB506DDu, 0x48B2364Bu,
    0xD80D2BDAu, 0xAF0A1B4Cu, 0x36034AF6u, 0x41047A60u, 0xDF60EFC3u, 0xA867DF55u,
    0x316E8EEFu, 0x4669BE79u, 0xCB61B38Cu, 0xBC66831Au, 0x256FD2A0u, 0x5268E236u,
    0xCC0C7795u, 0xBB0B4703u, 0x220216B9u, 0x5505262Fu, 0xC5BA3BBEu, 0xB2BD0B28u,
    0x2BB45A92u, 0x5CB36A04u, 0xC2D7FFA7u, 0xB5D0CF31u, 0x2CD99E8Bu, 0x5BDEAE1Du,
    0x9B64C2B0u, 0xEC63F226u, 0x756AA39Cu, 0x026D930Au, 0x9C0906A9u, 0xEB0E363Fu,
    0x72076785u, 0x05005713u, 0x95BF4A82u, 0xE2B87A14u, 0x7BB12BAEu, 0x0CB61B38u,
    0x92D28E9Bu, 0xE5D5BE0Du, 0x7CDCEFB7u, 0x0BDBDF21u, 0x86D3D2D4u, 0xF1D4E242u,
    0x68DDB3F8u, 0x1FDA836Eu, 0x81BE16CDu, 0xF6B9265Bu, 0x6FB077E1u, 0x18B74777u,
    0x88085AE6u, 0xFF0F6A70u, 0x66063BCAu, 0x11010B5Cu, 0x8F659EFFu, 0xF862AE69u,
    0x616BFFD3u, 0x166CCF45u, 0xA00AE278u, 0xD70DD2EEu, 0x4E048354u, 0x3903B3C2u,
    0xA7672661u, 0xD06016F7u, 0x4969474Du, 0x3E6E77DBu, 0xAED16A4Au, 0xD9D65ADCu,
    0x40DF0B66u, 0x37D83BF0u, 0xA9BCAE53u, 0xDEBB9EC5u, 0x47B2CF7Fu, 0x30B5FFE9u,
    0xBDBDF21Cu, 0xCABAC28Au, 0x53B39330u, 0x24B4A3A6u, 0xBAD03605u, 0xCDD70693u,
    0x54DE5729u, 0x23D967BFu, 0xB3667A2Eu, 0xC4614AB8u, 0x5D681B02u, 0x2A6F2B94u,
    0xB40BBE37u, 0xC30C8EA1u, 0x5A05DF1Bu, 0x2D02EF8Du,
};

/* 5x7 dot-matrix glyphs for ' ' to 'Z', one byte per column, bit 0 at the top. */
static const uint8_t font[59][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00}, /*   */
    {0x00, 0x00, 0x5F, 0x00, 0x00}, /* ! */
    {0x00, 0x07, 0x00, 0x07, 0x00}, /* " */
    {0x14, 0x7F, 0x14, 0x7F, 0x14}, /* # */
    {0x24, 0x2A, 0x7F, 0x2A, 0x12}, /* $ */
    {0x23, 0x13, 0x08, 0x64, 0x62}, /* % */
    {0x36, 0x49, 0x55, 0x22, 0x50}, /* & */
    {0x00, 0x05, 0x03, 0x00, 0x00}, /* quote */
    {0x00, 0x1C, 0x22, 0x41, 0x00}, /* ( */
    {0x00, 0x41, 0x22, 0x1C, 0x00}, /* ) */
    {0x08, 0x2A, 0x1C, 0x2A, 0x08}, /* * */
    {0x08, 0x08, 0x3E, 0x08, 0x08}, /* + */
    {0x00, 0x50, 0x30, 0x00, 0x00}, /* , */
    {0x08, 0x08, 0x08, 0x08, 0x08}, /* - */
    {0x00, 0x60, 0x60, 0x00, 0x00}, /* . */
    {0x20, 0x10, 0x08, 0x04, 0x02}, /* / */
    {0x3E, 0x51, 0x49, 0x45, 0x3E}, /* 0 */
    {0x00, 0x42, 0x7F, 0x40, 0x00}, /* 1 */
    {0x42, 0x61, 0x51, 0x49, 0x46}, /* 2 */
    {0x21, 0x41, 0x45, 0x4B, 0x31}, /* 3 */
    {0x18, 0x14, 0x12, 0x7F, 0x10}, /* 4 */
    {0x27, 0x45, 0x45, 0x45, 0x39}, /* 5 */
    {0x3C, 0x4A, 0x49, 0x49, 0x30}, /* 6 */
    {0x01, 0x71, 0x09, 0x05, 0x03}, /* 7 */
    {0x36, 0x49, 0x49, 0x49, 0x36}, /* 8 */
    {0x06, 0x49, 0x49, 0x29, 0x1E}, /* 9 */
    {0x00, 0x36, 0x36, 0x00, 0x00}, /* : */
    {0x00, 0x56, 0x36, 0x00, 0x00}, /* ; */
    {0x00, 0x08, 0x14, 0x22, 0x41}, /* < */
    {0x14, 0x14, 0x14, 0x14, 0x14}, /* = */
    {0x41, 0x22, 0x14, 0x08, 0x00}, /* > */
    {0x02, 0x01, 0x51, 0x09, 0x06}, /* ? */
    {0x32, 0x49, 0x79, 0x41, 0x3E}, /* @ */
    {0x7E, 0x11, 0x11, 0x11, 0x7E}, /* A */
    {0x7F, 0x49, 0x49, 0x49, 0x36}, /* B */
    {0x3E, 0x41, 0x41, 0x41, 0x22}, /* C */
    {0x7F, 0x41, 0x41, 0x22, 0x1C}, /* D */
    {0x7F, 0x49, 0x49, 0x49, 0x41}, /* E */
    {0x7F, 0x09, 0x09, 0x01, 0x01}, /* F */
    {0x3E, 0x41, 0x41, 0x51, 0x32}, /* G */
    {0x7F, 0x08, 0x08, 0x08, 0x7F}, /* H */
    {0x00, 0x41, 0x7F, 0x41, 0x00}, /* I */
    {0x20, 0x40, 0x41, 0x3F, 0x01}, /* J */
    {0x7F, 0x08, 0x14, 0x22, 0x41}, /* K */
    {0x7F, 0x40, 0x40, 0x40, 0x40}, /* L */
    {0x7F, 0x02, 0x04, 0x02, 0x7F}, /* M */
    {0x7F, 0x04, 0x08, 0x10, 0x7F}, /* N */
    {0x3E, 0x41, 0x41, 0x41, 0x3E}, /* O */
    {0x7F, 0x09, 0x09, 0x09, 0x06}, /* P */
    {0x3E, 0x41, 0x51, 0x21, 0x5E}, /* Q */
    {0x7F, 0x09, 0x19, 0x29, 0x46}, /* R */
    {0x46, 0x49, 0x49, 0x49, 0x31}, /* S */
    {0x01, 0x01, 0x7F, 0x01, 0x01}, /* T */
    {0x3F, 0x40, 0x40, 0x40, 0x3F}, /* U */
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, /* V */
    {0x7F, 0x20, 0x18, 0x20, 0x7F}, /* W */
    {0x63, 0x14, 0x08, 0x14, 0x63}, /* X */
    {0x03, 0x04, 0x78, 0x04, 0x03}, /* Y */
    {0x61, 0x51, 0x49, 0x45, 0x43}, /* Z */
};

/* Phase of the breathing LED, advanced once per PWM period. */
static uint32_t breath_phase;

static void busy_wait(uint32_t loops)
{
    for (volatile uint32_t i = 0; i < loops; ++i) {
    }
}

/* One PWM period of the breathing LED, at the brightness of the current phase. */
static void breathe_step(void)
{
    const uint32_t level = sine[breath_phase & 0xFFu] >> 6; /* 0..63 */
    const uint32_t duty = gamma64[level];
    IO0SET = BREATH_LED;
    busy_wait(duty);
    IO0CLR = BREATH_LED;
    busy_wait(255u - duty);
    ++breath_phase;
}

/* Keeps the status LED on or off for a number of Morse units, breathing meanwhile. */
static void hold(int on, uint32_t units)
{
    if (on)
        IO0SET = STATUS_LED;
    else
        IO0CLR = STATUS_LED;
    for (uint32_t step = 0; step < units * STEPS_PER_UNIT; ++step)
        breathe_step();
}

/* Shows one column of a glyph on the LED column. */
static void show_column(uint8_t bits)
{
    IO0CLR = COLUMN_LEDS;
    IO0SET = (uint32_t)(bits & 0x7Fu) << COLUMN_SHIFT;
}

static const uint8_t *glyph_of(char c)
{
    if (c >= 'a' && c <= 'z')
        c = (char)(c - 'a' + 'A');
    if (c < ' ' || c > 'Z')
        c = '?';
    return font[c - ' '];
}

/* Scrolls a text across the LED column, one glyph column per Morse unit. */
static void scroll_text(const char *text)
{
    for (; *text; ++text) {
        const uint8_t *glyph = glyph_of(*text);
        for (unsigned col = 0; col < 5; ++col) {
            show_column(glyph[col]);
            hold(0, 1);
        }
        show_column(0);
        hold(0, 1);
    }
}

static uint32_t crc32(const uint8_t *from, const uint8_t *to)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (const uint8_t *p = from; p < to; ++p)
        crc = crc_table[(crc ^ *p) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

static void scroll_hex(uint32_t value)
{
    static const char hex[] = "0123456789ABCDEF";
    char text[9];
    for (int i = 7; i >= 0; --i) {
        text[i] = hex[value & 0xFu];
        value >>= 4;
    }
    text[8] = '\0';
    scroll_text(text);
}

static const struct morse *code_of(char c)
{
    if (c >= 'A' && c <= 'Z')
        return &letters[c - 'A'];
    if (c >= '0' && c <= '9')
        return &digits[c - '0'];
    return 0;
}

static void send_char(char c)
{
    const struct morse *code = code_of(c);
    if (!code) {
        hold(0, 7); /* word gap */
        return;
    }
    for (uint8_t i = 0; i < code->length; ++i) {
        hold(1, (code->pattern >> i) & 1u ? 3u : 1u);
        hold(0, 1);
    }
    hold(0, 2); /* letter gap: three units with the one above */
}

static void send_message(const char *text)
{
    for (; *text; ++text)
        send_char(*text);
    hold(0, 7);
}

int main(void)
{
    IO0DIR = STATUS_LED | BREATH_LED | COLUMN_LEDS;
    scroll_hex(crc32(__image_start, __image_end));
    for (;;) {
        for (unsigned m = 0; m < sizeof messages / sizeof messages[0]; ++m) {
            send_message(messages[m]);
            scroll_text(messages[m]);
        }
    }
}

import { computed, onMounted, onUnmounted, ref } from 'vue'

// Below this the text beside the tools would wrap a word or two a line.
const TEXT_MIN_WIDTH = 520
const RAIL_WIDTH = 52

// The open or folded state of a page's tools panel, which shares a row with the text. Where the
// row is wide enough for both, the panel follows the learner's stored choice (open, or folded to
// its rail). Where it is not, the panel keeps only its rail in the row and opens over the text,
// closed until asked for; the stored choice is left for wider windows. `stored` holds that choice
// (the lesson preferences). `root` is the panel's element: its parent is the row it measures. `panelWidth` is the open panel's width for a row
// width (Infinity until the row has been measured). While `besideText` holds (a word looked up:
// the panel explains a word of the text), the open panel takes its room in the row even where
// the row is narrow, and the text flows beside it rather than under it.
export function useSidebarPanel(stored: () => { sidebarCollapsed: boolean }, panelWidthIn: (rowWidth: number) => number, besideText: () => boolean = () => false) {
  const root = ref<HTMLElement | null>(null)
  const rowWidth = ref(Infinity)
  const panelWidth = computed(() => panelWidthIn(rowWidth.value))
  const overlay = computed(() => rowWidth.value - panelWidth.value < TEXT_MIN_WIDTH)
  const overlayOpen = ref(false)
  const collapsed = computed(() => (overlay.value ? !overlayOpen.value : stored().sidebarCollapsed))
  // Open over the text (not beside it).
  const overText = computed(() => overlay.value && !collapsed.value && !besideText())
  // The room the panel takes in the row; open over the text it takes its rail's only.
  const width = computed(() => (collapsed.value || overText.value ? RAIL_WIDTH : panelWidth.value))
  const panelStyle = computed(() => (overText.value ? { width: `${panelWidth.value}px` } : undefined))

  function setOpen(open: boolean): void {
    if (overlay.value) overlayOpen.value = open
    else stored().sidebarCollapsed = !open
  }
  const toggle = () => setOpen(collapsed.value)
  // Closes the panel opened over the text; a docked panel keeps the learner's choice.
  const closeOverlay = () => (overlayOpen.value = false)
  function closeOverlayOnEscape(event: KeyboardEvent): void {
    if (event.key !== 'Escape' || !overlay.value || collapsed.value) return
    closeOverlay()
  }

  let rowObserver: ResizeObserver | null = null
  let frame = 0
  onMounted(() => {
    const row = root.value?.parentElement
    if (!row) return
    const measure = () => (rowWidth.value = row.clientWidth)
    rowObserver = new ResizeObserver(measure)
    rowObserver.observe(row)
    // The row is measured in the layout of the first frame, not in one forced while the page is
    // still being built.
    if (typeof requestAnimationFrame === 'undefined') measure()
    else frame = requestAnimationFrame(measure)
  })
  onUnmounted(() => {
    if (typeof cancelAnimationFrame !== 'undefined') cancelAnimationFrame(frame)
    rowObserver?.disconnect()
  })

  return { root, overlay, overText, collapsed, width, panelStyle, setOpen, toggle, closeOverlay, closeOverlayOnEscape }
}
